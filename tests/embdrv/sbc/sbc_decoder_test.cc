#include <gtest/gtest.h>
#include "sbc_test_util.h"
