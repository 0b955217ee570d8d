/*
 * Collects one text line per recorded item and joins them under a title line. Size and MD5 are
 * taken at the moment of the call, so a file must be complete before it is recorded.
 */
#include "BuildManifest.h"

#include "FileTools.h"

namespace zento::build {

namespace {

std::string Identity(const std::string &path) {
  return std::to_string(FileTools::Size(path)) + " " + FileTools::Md5Hex(path);
}

}  // namespace

void BuildManifest::Input(const std::string &name, const std::string &path) {
  lines_.push_back("input " + name + " " + path + " " + Identity(path));
}

void BuildManifest::Tool(const std::string &name, const std::string &path) {
  // The path is left out, so the same executable in another folder gives the same line.
  lines_.push_back("tool " + name + " " + Identity(path));
}

void BuildManifest::Output(const std::string &name, const std::string &path) {
  lines_.push_back("output " + name + " " + path + " " + Identity(path));
}

void BuildManifest::Setting(const std::string &name, const std::string &value) {
  lines_.push_back("setting " + name + " " + value);
}

void BuildManifest::Note(const std::string &text) { lines_.push_back("note " + text); }

std::string BuildManifest::Text() const {
  std::string text = "zento-build manifest\n";
  for (const std::string &line : lines_) text += line + '\n';
  return text;
}

}  // namespace zento::build
