// The six script-visible methods. The host calls them through the method
// definition records; each returns a string whose one reference passes to
// the host, or nil.
#pragma once

#include "plugin/qova.h"

namespace textcodecs {

QOVAstringStruct* EncodeBase64(QOVAstringStruct* data, int32_t lineWrap);
QOVAstringStruct* DecodeBase64(QOVAstringStruct* data, QOVAobjectStruct* encoding);
QOVAstringStruct* EncodeQuotedPrintable(QOVAstringStruct* data);
QOVAstringStruct* DecodeQuotedPrintable(QOVAstringStruct* data, QOVAobjectStruct* encoding);
QOVAstringStruct* EncodeURLComponent(QOVAstringStruct* data);
QOVAstringStruct* DecodeURLComponent(QOVAstringStruct* data, QOVAobjectStruct* encoding);

}  // namespace textcodecs
