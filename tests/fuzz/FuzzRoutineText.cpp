// Fuzz target: the CREATE text of a stored routine as the server returns
// it, read for its parameter list and return type, and both lists turned
// into parameter descriptions. Either succeeds or fails with the library's
// exception; the parameter list is always a piece of the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/NxFunctions.h"
#include "mysql/access/MyClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text =
      nx::Utf8Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  nx::TMyParamBlockResult block;
  try {
    block = nx::ParseRoutineCreateText(text);
  } catch (const nx::EAssertionFailed&) {
    std::abort();
  } catch (const nx::Exception&) {
    return 0;
  }
  if (!block.Params.empty() && text.find(block.Params) == std::u16string::npos) std::abort();
  nx::TMySQLCommand command;
  for (bool isResult : {true, false}) {
    nx::TParamInfos infos;
    try {
      command.DescribeParams(isResult ? block.Returns : block.Params, isResult, infos,
                             &command.Params());
    } catch (const nx::Exception&) {
      // Unknown types and misplaced tokens are reported, nothing more.
    }
    if (static_cast<size_t>(command.Params().Count()) < infos.size()) std::abort();
    command.ClearParams();
  }
  return 0;
}
