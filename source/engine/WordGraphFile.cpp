/*
 * Writes a word graph as header, node frames and arcs, and reads it back with its counts and arc
 * ends checked. OpenFile owns the stream on both paths: its destructor closes it when an exception
 * leaves early, while the explicit Close at the end reports a failed close. The block helpers turn
 * short transfers into exceptions, so Write and Read need no result checks of their own. Read
 * hands out a graph only after every check and the close have succeeded.
 */
#include "engine/WordGraphFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Image/WgrFormat.h"
#include "engine/Exception.h"

namespace zento {

namespace {

// The error number arrives by value, so building the message cannot change it.
[[noreturn]] void Fail(const char *what, const char *file, int error) {
  ZENTO_RAISE_NUMBER(WordGraph, std::string(what) + file + ", error ", error);
}

[[noreturn]] void Bad(const char *file, const std::string &what) {
  ZENTO_RAISE(WordGraph, std::string("Cannot read from WGR file ") + file + ": " + what);
}

// Closes the file unless it has been closed.
class OpenFile {
 public:
  // Only the pointer to the name is kept, so the string must outlive the object. If opening fails,
  // the constructor throws and the destructor does not run.
  OpenFile(const char *name, const char *mode) : name_(name), file_(std::fopen(name, mode)) {
    if (file_ == nullptr) Fail("Cannot open WGR file ", name, errno);
  }
  ~OpenFile() {
    // Reached with an open file only when an exception cut the work short; the result of fclose is
    // ignored, as throwing during unwinding would end the program.
    if (file_ != nullptr) std::fclose(file_);
  }
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;
  FILE *Get() const { return file_; }
  void Close() {
    FILE *file = file_;
    // Cleared before fclose, because a stream must not be closed twice even if closing fails, and
    // Fail below leads to the destructor.
    file_ = nullptr;
    if (std::fclose(file) != 0) Fail("Cannot close WGR file ", name_, errno);
  }

 private:
  const char *name_;
  FILE *file_;
};

void WriteBlock(const OpenFile &file, const char *name, const void *data, size_t size) {
  if (size == 0) return;
  // Reset so that a stale value from an earlier call is not reported.
  errno = 0;
  if (std::fwrite(data, 1, size, file.Get()) != size)
    Fail("Cannot write to WGR file ", name, errno);
}

void ReadBlock(const OpenFile &file, const char *name, void *data, size_t size) {
  // An empty block passes with a null pointer, which Read relies on for a graph without nodes or
  // arcs.
  if (size == 0) return;
  // Reaching the end of the file need not set errno, so a truncated file is typically reported as
  // error 0.
  errno = 0;
  if (std::fread(data, 1, size, file.Get()) != size) {
    Fail("Cannot read from WGR file ", name, errno);
  }
}

}  // namespace

void WordGraphFile::Write(const WordGraph &graph, const char *file) {
  WgrHeader header;
  WgrFormat::BuildHeader(graph, &header);
  OpenFile out(file, "wb");
  WriteBlock(out, file, &header, sizeof header);
  if (graph.nodeCount > 0 && graph.nodeFrames != nullptr) {
    WriteBlock(out, file, graph.nodeFrames, WgrFormat::kNodeSize * graph.nodeCount);
  }
  if (graph.arcCount > 0 && graph.arcs != nullptr) {
    WriteBlock(out, file, graph.arcs, WgrFormat::kArcSize * graph.arcCount);
  }
  // Buffered data may reach the disk only now, so a full disk can show up first as a failed close.
  out.Close();
}

WordGraph *WordGraphFile::Read(const char *file) {
  OpenFile in(file, "rb");
  struct stat status;
  if (fstat(fileno(in.Get()), &status) != 0) Fail("Cannot read from WGR file ", file, errno);
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  WgrHeader header;
  // Comes before the size comparison because a file shorter than the header fails here, before the
  // header size is subtracted from its length.
  ReadBlock(in, file, &header, sizeof header);
  // Everything the counts announce must be in the file before anything is
  // allocated for it.
  const uint64_t body = WgrFormat::BodySize(header.nodeCount, header.arcCount);
  if (size - WgrFormat::kHeaderSize < body) {
    Bad(file, std::to_string(header.nodeCount) + " nodes and " + std::to_string(header.arcCount) +
                  " arcs need " + std::to_string(body) + " bytes after the header, the file has " +
                  std::to_string(size - WgrFormat::kHeaderSize));
  }
  // Zeroed, so that both array pointers are null until allocated and the handler can free them at
  // any point.
  WordGraph *graph = static_cast<WordGraph *>(std::calloc(1, sizeof(WordGraph)));
  if (graph == nullptr) ZENTO_RAISE_NO_MEMORY(WordGraph);
  try {
    WgrFormat::ApplyHeader(header, graph);
    if (graph->nodeCount > 0) {
      graph->nodeFrames =
          static_cast<uint32_t *>(std::malloc(WgrFormat::kNodeSize * graph->nodeCount));
      if (graph->nodeFrames == nullptr) ZENTO_RAISE_NO_MEMORY(WordGraph);
    }
    if (graph->arcCount > 0) {
      graph->arcs = static_cast<WordGraphArc *>(std::malloc(WgrFormat::kArcSize * graph->arcCount));
      if (graph->arcs == nullptr) ZENTO_RAISE_NO_MEMORY(WordGraph);
    }
    ReadBlock(in, file, graph->nodeFrames, WgrFormat::kNodeSize * graph->nodeCount);
    ReadBlock(in, file, graph->arcs, WgrFormat::kArcSize * graph->arcCount);
    // Yields the index of an offending arc, or a negative number when all of them join existing
    // nodes. Code that indexes nodes by an arc's ends depends on this.
    const int64_t outside =
        WgrFormat::FindArcOutside(graph->arcs, graph->arcCount, graph->nodeCount);
    if (outside >= 0) {
      const WordGraphArc &arc = graph->arcs[outside];
      Bad(file, "arc " + std::to_string(outside) + " joins nodes " + std::to_string(arc.startNode) +
                    " and " + std::to_string(arc.endNode) + " of a graph of " +
                    std::to_string(graph->nodeCount) + " nodes");
    }
    // Closing inside the try block means that a failed close frees the graph too.
    in.Close();
  } catch (...) {
    std::free(graph->nodeFrames);
    std::free(graph->arcs);
    std::free(graph);
    // Passes the original exception on unchanged; the destructor of in then closes the file if it
    // is still open.
    throw;
  }
  return graph;
}

}  // namespace zento
