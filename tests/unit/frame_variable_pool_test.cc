// SPDX-License-Identifier: MIT
// Setting and fetching REXX variables through Regina's real variable pool:
// a script run with RexxStart calls a probe function that uses the helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/rexx_host.h"
#include "frame/variable_pool.h"

namespace {

// Tests the two variable helpers from inside a running script, since a variable pool exists only
// while one runs. RunScript registers Probe and starts the script, the script calls Probe, and
// Probe calls the helper and hands its return code back as the function result. What a script
// cannot see, such as the caller's name string or the raw buffer, Probe appends to this shared
// list. A test therefore clears it before its script runs.
std::vector<std::string> observed;

// probe('set', name, value) / probe('fetch', name, size) / probe('keep', name)
APIRET APIENTRY Probe(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  std::string op(argv[0].strptr, argv[0].strlength);
  std::string name(argv[1].strptr, argv[1].strlength);
  std::string out;
  if (op == "set") {
    std::string value = argc > 2 ? std::string(argv[2].strptr, argv[2].strlength) : "";
    // The copy shows whether the helper altered the caller's own string when it upper-cased the
    // name.
    std::string before = name;
    out = std::to_string(torvisk::SetRexxVariable(name, value));
    observed.push_back(name == before ? "name unchanged" : "name changed");
  } else {
    size_t size = std::stoul(std::string(argv[2].strptr, argv[2].strlength));
    // One byte more than the size told to the helper stays '#', so a write past the end shows.
    std::vector<char> buffer(size + 1, '#');
    uint32_t rc = torvisk::FetchRexxVariable(name, buffer.data(), size);
    out = std::to_string(rc);
    if (rc == 0) {
      // Only a successful fetch is recorded, so five fetches with two successes leave two entries.
      observed.push_back(std::string(buffer.data()));
      EXPECT_LT(std::strlen(buffer.data()), size);
      EXPECT_EQ(buffer[size], '#') << "nothing written past the buffer";
    }
  }
  // The code is a short decimal number and is copied into the buffer the interpreter supplies;
  // strlength leaves out the NUL.
  std::memcpy(result->strptr, out.c_str(), out.size() + 1);
  result->strlength = out.size();
  // Zero tells the interpreter that the call itself worked; the helper's code travels in the
  // result string.
  return 0;
}

std::string RunScript(const std::string& script) {
  RexxRegisterFunctionExe("PROBE", reinterpret_cast<RexxFunctionHandler*>(Probe));
  // The first element is the script source. The second starts empty and may come back holding the
  // interpreter's tokenized image, which the caller must free.
  RXSTRING instore[2] = {};
  instore[0].strptr = const_cast<char*>(script.c_str());
  instore[0].strlength = script.size();
  RXSTRING result{};
  short rc = 0;
  APIRET started = RexxStart(0, nullptr, "probe_script", instore, "SYSTEM", RXSUBROUTINE, nullptr,
                             &rc, &result);
  std::string value = result.strptr ? std::string(result.strptr, result.strlength) : "";
  if (result.strptr) RexxFreeMemory(result.strptr);
  if (instore[1].strptr) RexxFreeMemory(instore[1].strptr);
  EXPECT_EQ(started, 0u);
  return value;
}

TEST(VariablePool, SetUpperCasesTheNameOnACopy) {
  observed.clear();
  std::string value = RunScript(
      "rc = probe('set', 'stem.0', '3')\n"
      "if stem.0 \\= 3 then return 'not set'\n"
      "rc2 = probe('set', 'empty', '')\n"
      "if symbol('EMPTY') \\= 'VAR' | empty \\= '' then return 'empty not set'\n"
      "return rc rc2\n");
  EXPECT_EQ(value, "1 1");  // RXSHV_NEWV: neither existed before
  ASSERT_EQ(observed.size(), 2u);
  EXPECT_EQ(observed[0], "name unchanged");
}

TEST(VariablePool, FetchGivesTheValueWithItsNulOrFails) {
  observed.clear();
  // The comma at the end of the second line continues the clause, so the five codes come back in
  // one string separated by blanks.
  std::string value = RunScript(
      "X = 1234; Y = copies('a', 20)\n"
      "return probe('fetch', 'X', 20) probe('fetch', 'NEVERSET', 20),\n"
      "       probe('fetch', 'Y', 20) probe('fetch', 'Y', 21) probe('fetch', 'X', 4)\n");
  std::vector<std::string> rcs;
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find(' ', start);
    if (end == std::string::npos) end = value.size();
    rcs.push_back(value.substr(start, end - start));
    // After the last code this steps past the end of the string, which ends the loop.
    start = end + 1;
  }
  ASSERT_EQ(rcs.size(), 5u) << value;
  EXPECT_EQ(rcs[0], "0");
  EXPECT_NE(rcs[1], "0");  // no value
  EXPECT_NE(rcs[2], "0");  // 20 characters need 21 bytes
  EXPECT_EQ(rcs[3], "0");
  EXPECT_NE(rcs[4], "0");  // 4 characters in 4 bytes leave no room for the NUL
  ASSERT_EQ(observed.size(), 2u);
  EXPECT_EQ(observed[0], "1234");
  EXPECT_EQ(observed[1], std::string(20, 'a'));
}

}  // namespace
