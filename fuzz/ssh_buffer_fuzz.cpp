// SshBuffer decoding: the first bytes pick a sequence of reads, the rest is
// the data. Every read either succeeds within the data or raises.
#include <cstddef>
#include <cstdint>

#include <openssl/bn.h>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "ssh/ssh_buffer.h"

using namespace talvine;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadCatalogue("TAEng.lng");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t ops = data[0] % 16 + 1;
  if (size < 1 + ops) return 0;
  const uint8_t* program = data + 1;
  SshBuffer buffer;
  buffer.Append(data + 1 + ops, size - 1 - ops);
  BIGNUM* bn = BN_new();
  try {
    for (size_t i = 0; i < ops; i++) {
      switch (program[i] % 10) {
        case 0: buffer.GetByte(); break;
        case 1: buffer.GetUint16(); break;
        case 2: buffer.GetUint32(); break;
        case 3: buffer.GetString(); break;
        case 4: buffer.GetStringView(); break;
        case 5: buffer.GetBignum1(bn); buffer.PutBignum1(bn); break;
        case 6: buffer.GetBignum2(bn); buffer.PutBignum2(bn); break;
        case 7: buffer.Consume(program[i] / 10); break;
        case 8: buffer.ConsumeEnd(program[i] / 10); break;
        case 9: {
          uint8_t raw[32];
          buffer.GetRaw(raw, program[i] / 10 % 32);
          break;
        }
      }
    }
  } catch (const TException&) {
  }
  BN_free(bn);
  return 0;
}
