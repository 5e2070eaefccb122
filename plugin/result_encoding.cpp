#include "plugin/result_encoding.h"

#include "plugin/binding.h"

namespace textcodecs {
namespace {

constexpr char kDefineEncodingDeclaration[] =
    "DefineEncoding( s as String, enc as TextEncoding ) as String";

typedef QOVAstringStruct* (*DefineEncodingFn)(QOVAstringStruct* s, QOVAobjectStruct* encoding);

// Shared by the three decoders; like the wrapper caches, a nil answer is not
// remembered.
DefineEncodingFn gDefineEncoding = nullptr;

}  // namespace

QOVAstringStruct* DefineResultEncoding(QOVAstringStruct* result, QOVAobjectStruct* encoding) {
  if (gDefineEncoding == nullptr) {
    gDefineEncoding =
        reinterpret_cast<DefineEncodingFn>(QOVALoadGlobalMethod(nullptr, kDefineEncodingDeclaration));
    if (gDefineEncoding == nullptr) return result;
  }
  QOVAstringStruct* defined = gDefineEncoding(result, encoding);
  QOVAUnlockString(result);
  return defined;
}

}  // namespace textcodecs
