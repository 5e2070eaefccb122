// The last step of every decoder: hand the decoded bytes and the script's
// TextEncoding to the host's DefineEncoding method.
#pragma once

#include "plugin/qova.h"

namespace textcodecs {

// Takes over the one reference of `result`. Returns DefineEncoding's string
// (after dropping the reference on `result`), or `result` itself when the
// host offers no DefineEncoding.
QOVAstringStruct* DefineResultEncoding(QOVAstringStruct* result, QOVAobjectStruct* encoding);

}  // namespace textcodecs
