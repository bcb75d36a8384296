// SPDX-License-Identifier: MIT
// Creates that meet a close: several regina processes create (or open) and
// close one name over and over, so that a create often finds the name taken
// and its open then finds it gone. Every create must still give a handle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "regina_runner.h"

namespace torvisk::test {
namespace {

struct CreateCase {
  const char* label;
  const char* create;  // the create function
  const char* close;
  const char* prefix;
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.label; }

class CreateMeetsClose : public ::testing::TestWithParam<CreateCase> {};

// Counts the creates that failed; the first failure's text is shown.
const char* kChurn =
    "parse arg create close name count\n"
    "call SemReturnValidAlways 'YES'\n"
    "failed = 0\n"
    "do i = 1 to count\n"
    "  interpret 'h =' create'(name)'\n"
    "  if datatype(substr(h, 3), 'W') & length(h) = 10 then interpret 'call' close 'h'\n"
    "  else do\n"
    "    if failed = 0 then say h\n"
    "    failed = failed + 1\n"
    "  end\n"
    "end\n"
    "say 'failed' failed\n";

TEST_P(CreateMeetsClose, EveryCreateGivesAHandle) {
  const CreateCase& c = GetParam();
  std::string name = std::string(c.prefix) + "TVRACE" + std::to_string(getpid()) + c.label;
  std::vector<ChildProcess> churners;
  for (int i = 0; i < 3; ++i)
    churners.push_back(
        SpawnReginaScript(LoadPackagePrologue() + kChurn, {c.create, c.close, name, "2000"}));
  for (ChildProcess& churner : churners) {
    std::string output, line;
    while (churner.ReadLine(&line, 60000)) output += line + "\n";
    EXPECT_EQ(output, "failed 0\n");
    EXPECT_EQ(churner.WaitExit(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CreateMeetsClose,
    ::testing::Values(CreateCase{"ScriptMutex32", "SemMCreate32", "SemMClose", "\\SEM32\\"},
                      CreateCase{"ScriptMutex16", "SemMCreate16", "SemMClose", "\\SEM\\"},
                      CreateCase{"Event", "SemECreate", "SemEClose", "\\SEM32\\"}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return info.param.label; });

}  // namespace
}  // namespace torvisk::test
