// The last step of every decoder: hand the decoded bytes and the script's
// TextEncoding to the host's DefineEncoding method.
#pragma once

#include "plugin/binding.h"
#include "plugin/qova.h"

namespace textcodecs {

constexpr char kDefineEncodingDeclaration[] = "DefineEncoding( s as String, enc as TextEncoding ) as String";

typedef QOVAstringStruct* (*DefineEncodingFn)(QOVAstringStruct* s, QOVAobjectStruct* encoding);

// Shared by the three decoders; bound by the wrappers' lazy rule, so a nil
// answer is not remembered.
inline DefineEncodingFn gDefineEncoding = nullptr;

// Takes over the one reference of `result`. Returns DefineEncoding's string
// (after dropping the reference on `result`), or `result` itself when the
// host offers no DefineEncoding. The decoders' path until every service
// they call is bound (plugin/methods.cpp, `Lazy`); once bound they call
// the cache directly.
inline QOVAstringStruct* DefineResultEncoding(QOVAstringStruct* result, QOVAobjectStruct* encoding) {
  // Without DefineEncoding the result goes back as built, its reference intact.
  if (!Bind(gDefineEncoding, [] { return QOVALoadGlobalMethod(nullptr, kDefineEncodingDeclaration); })) {
    return result;
  }
  QOVAstringStruct* defined = gDefineEncoding(result, encoding);
  QOVAUnlockString(result);
  return defined;
}

}  // namespace textcodecs
