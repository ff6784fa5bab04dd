// Pointers to views that other threads reach, set by the main window.
#include "ui/SHScreenView.h"

SHScreenView *scrview = nullptr;
