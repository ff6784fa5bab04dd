/*
 * Defines two storage length limits and a 64-bit integer type.
 */
#pragma once
#include "SupportDefs.h"
#define B_PATH_NAME_LENGTH 1024
#define B_FILE_NAME_LENGTH 256
typedef int64 off_t_be;
