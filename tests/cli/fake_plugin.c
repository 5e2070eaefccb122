/* A plug-in that is not textcodecs, to show that textcodec calls whatever a
 * plug-in declares, and to make the faults a real plug-in should never show:
 *
 *   Repeat(text As String, times As Integer) As String   the text `times` times
 *   Nothing(data As String) As String                    always nil
 *   Pair(a As String, b As String) As String             a list textcodec cannot call
 *   Scribble(data As String) As String                   writes one byte past its result
 *
 * Built with -DFAKE_NO_ENTRY it exports no QOVAPluginMain at all. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef void *(*Resolver)(const char *name);

typedef struct {
  uintptr_t word0;
  unsigned char *buffer; /* the text starts at buffer + 1 */
  uintptr_t word2;
  int32_t length;
} String;

typedef struct {
  void (*function)(void);
  void *reserved;
  const char *declaration;
  uint32_t flags;
} Method;

static Resolver resolver;

static String *Build(int32_t length) {
  String *(*build)(const char *, int32_t) = (String * (*)(const char *, int32_t)) resolver("QOVABuildString");
  return build(NULL, length);
}

static void Hold(String *s, const char *entry) { ((void (*)(String *))resolver(entry))(s); }

static String *Repeat(String *text, int32_t times) {
  if (text == NULL || times < 0) return NULL;
  Hold(text, "QOVALockString");
  String *result = Build(text->length * times);
  for (int32_t i = 0; i < times; ++i) memcpy(result->buffer + 1 + i * text->length, text->buffer + 1, text->length);
  Hold(text, "QOVAUnlockString");
  return result;
}

static String *Nothing(String *data) {
  (void)data;
  return NULL;
}

static String *Pair(String *a, String *b) {
  (void)a;
  (void)b;
  return NULL;
}

static String *Scribble(String *data) {
  Hold(data, "QOVALockString");
  String *result = Build(data->length);
  memcpy(result->buffer + 1, data->buffer + 1, data->length);
  result->buffer[1 + data->length + 1] = 'X';
  Hold(data, "QOVAUnlockString");
  return result;
}

static Method methods[] = {
    {(void (*)(void))Repeat, NULL, "Repeat(text As String, times As Integer) As String", 4},
    {(void (*)(void))Nothing, NULL, "Nothing(data As String) As String", 4},
    {(void (*)(void))Pair, NULL, "Pair(a As String, b As String) As String", 4},
    {(void (*)(void))Scribble, NULL, "Scribble(data As String) As String", 4},
};

#ifndef FAKE_NO_ENTRY
__attribute__((visibility("default"))) void QOVAPluginMain(Resolver r) {
  resolver = r;
  void (*reg)(Method *) = (void (*)(Method *))resolver("PluginRegisterMethod");
  for (size_t i = 0; i < sizeof methods / sizeof methods[0]; ++i) reg(&methods[i]);
}
#else
__attribute__((visibility("default"))) void NotAnEntryPoint(Resolver r) { resolver = r; }
#endif
