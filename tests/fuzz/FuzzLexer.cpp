// Fuzz target: the SQL lexer over any text, in string mode and in stream
// mode over the same UTF-8 bytes. Both must give the same tokens and
// positions (or fail at the same character), and every scan must end.
// Stream mode counts the lines inside literals, so the string lexer is set
// to do so too for the comparison.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/NxFunctions.h"
#include "core/NxParser.h"

namespace {

std::vector<std::u16string> Scan(nx::TParser& p, uint8_t flags) {
  p.SetOmitBlank(flags & 1);
  p.SetOmitComment(flags & 2);
  p.SetQuotedString(flags & 4);
  std::vector<std::u16string> out;
  std::u16string lexem;
  try {
    for (;;) {
      int32_t code = p.GetNext(lexem);
      if (p.CurrPos() < p.PrevPos()) std::abort();
      out.push_back(lexem + u'\x1f' + nx::Utf8Decode(std::to_string(code) + "@" +
                                                      std::to_string(p.CurrPos()) + ":" +
                                                      std::to_string(p.CurrLine())));
      if (code == nx::TokenEnd) break;
      if (out.size() > 1000000) std::abort();
    }
  } catch (const nx::EAssertionFailed&) {
    std::abort();
  } catch (const nx::Exception& e) {
    out.push_back(nx::Utf8Decode(e.Message()));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nx;
  if (size == 0) return 0;
  uint8_t flags = data[0];
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto text = NewParser<TSQLParser>(Utf8Decode(bytes));
  text->SetAdvancedStringParsing(true);
  std::vector<std::u16string> fromText = Scan(*text, flags);

  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  std::unique_ptr<TParser> streamed = TSQLParser::StaticClass().Create(&stream, Encoding::UTF8());
  if (Scan(*streamed, flags) != fromText) std::abort();

  // The plain scan and the searches end too.
  text = NewParser<TSQLParser>(Utf8Decode(bytes));
  Scan(*text, flags);
  text->ToBegin();
  try {
    text->ToLexem(lxFROM, true);
    text->ToBegin();
    text->ToLexem({lxWHERE, lxORDER}, true);
    text->ToBegin();
    text->ToLexem(u"x");
  } catch (const EAssertionFailed&) {
    std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
