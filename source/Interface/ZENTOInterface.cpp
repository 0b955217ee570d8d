#include "zento.h"

extern "C" ZENTO_API void Nothing(void) {}
