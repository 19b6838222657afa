// Reads the text of a burned-in cell with tesseract: the cell's pixels as
// dark text on light in a white margin, one line of digits and colons.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include <vorlan/testsupport/run_program.h>
#include <vorlan/testsupport/temp_dir.h>

#include "burnin/font_manager.h"

namespace vorlan::filters::burnin::test {

// brightness(x, y): 0-255 of frame pixel (x, y) inside the cell.
inline std::string ocrCell(const Rect& cell, const std::function<int32_t(int32_t, int32_t)>& brightness) {
  vorlan::test::TempDir dir;
  const auto file = dir.path() / "cell.pgm";
  const int32_t margin = 16, w = cell.x1 - cell.x0 + 2 * margin, h = cell.y1 - cell.y0 + 2 * margin;
  {
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << w << " " << h << "\n255\n";
    for (int32_t y = cell.y0 - margin; y < cell.y1 + margin; ++y)
      for (int32_t x = cell.x0 - margin; x < cell.x1 + margin; ++x) {
        const bool inside = x >= cell.x0 && y >= cell.y0 && x < cell.x1 && y < cell.y1;
        out.put(char(inside ? 255 - brightness(x, y) : 255));
      }
  }
  const auto run = vorlan::test::runProgram(
      "/usr/bin/tesseract", {file.string(), "stdout", "--psm", "7", "-c", "tessedit_char_whitelist=0123456789:"},
      {.env = {{"OMP_THREAD_LIMIT", "1"}}});
  std::string text = run.out;
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(uint8_t(c)); }), text.end());
  return text;
}

}  // namespace vorlan::filters::burnin::test
