#include "plugin/result_encoding.h"

#include "plugin/binding.h"

namespace textcodecs {
namespace {

constexpr char kDefineEncodingDeclaration[] = "DefineEncoding( s as String, enc as TextEncoding ) as String";

typedef QOVAstringStruct* (*DefineEncodingFn)(QOVAstringStruct* s, QOVAobjectStruct* encoding);

// Shared by the three decoders; bound by the wrappers' lazy rule, so a nil
// answer is not remembered.
DefineEncodingFn gDefineEncoding = nullptr;

}  // namespace

QOVAstringStruct* DefineResultEncoding(QOVAstringStruct* result, QOVAobjectStruct* encoding) {
  // Without DefineEncoding the result goes back as built, its reference intact.
  if (!Bind(gDefineEncoding, [] { return QOVALoadGlobalMethod(nullptr, kDefineEncodingDeclaration); })) {
    return result;
  }
  QOVAstringStruct* defined = gDefineEncoding(result, encoding);
  QOVAUnlockString(result);
  return defined;
}

}  // namespace textcodecs
