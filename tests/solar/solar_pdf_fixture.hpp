#pragma once
// PDF fixture files written as the text of their objects and made whole (cross-reference table,
// lengths) by the qpdf tool, so a test can hold exactly the structure it is about.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/print/tool_run.hpp"

namespace pos::solar::test {

inline std::string qpdf_fixture(const std::filesystem::path& dir, const std::string& name, const std::string& objects,
                                const std::string& root = "1 0 R") {
  const auto raw = dir / (name + ".raw.pdf"), made = dir / (name + ".pdf");
  std::ofstream(raw, std::ios::binary) << "%PDF-1.4\n" << objects << "trailer << /Root " << root << " /Size 1 >>\n%%EOF\n";
  const auto run = print::testing::run_tool({"qpdf", raw.string(), made.string()});
  EXPECT_TRUE(run.status == 0 || run.status == 3) << run.out;
  std::ifstream in(made, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace pos::solar::test
