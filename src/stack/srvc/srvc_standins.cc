/* Stands in for the srvc layer's entry points until that module lands. */
#include "stack/btu/btu_int.h"
#include "gki/gki.h"

void srvc_eng_init(void) {}
