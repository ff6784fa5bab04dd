// The main window's content: where it shows on a screen large enough for it,
// and its size. The tests, the benchmarks, scripts/screenshot and
// scripts/check-install take the window's place and size from here (the
// scripts read the numbers from these lines: keep one constant a line).
#pragma once

constexpr int kWindowLeft = 100;
constexpr int kWindowTop = 100;
constexpr int kWindowWidth = 372;
constexpr int kWindowHeight = 266;
