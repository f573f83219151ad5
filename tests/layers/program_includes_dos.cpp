// Must not compile: the program takes DOS's error numbers from DOS's model.
#include "pc/dos.h"
