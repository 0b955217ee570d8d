/* A host written in C: loads the library with dlopen and calls exports. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  void (*nothing)(void) = (void (*)(void))dlsym(lib, "Nothing");
  if (nothing == NULL) {
    fprintf(stderr, "Nothing is not exported\n");
    return 1;
  }
  nothing();
  dlclose(lib);
  return 0;
}
