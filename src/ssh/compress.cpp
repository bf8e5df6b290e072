/*
 * Wraps zlib's deflate and inflate streams for packet payloads. InitSend and InitReceive start or
 * restart a stream. Compress and Uncompress run one payload through it in 4096-byte chunks with a
 * partial flush, so each packet can be inflated as soon as it arrives. The streams keep their
 * state between calls, so payloads must pass through in packet order.
 */
#include "ssh/compress.h"

#include "foundation/messages.h"
#include "ssh/ssh_buffer.h"

namespace talvine {

namespace {
constexpr unsigned kChunk = 4096;
}

void SshCompression::InitSend(int level) {
  // Only zlib's levels 1 to 9 are accepted; a restart ends the old stream first.
  if (level < 1 || level > 9) RAISE_MSG(COMPRESS_ERROR_BAD_LEVEL, level);
  if (sendStarted) deflateEnd(&deflater);
  // A zeroed z_stream selects zlib's default allocator.
  deflater = z_stream{};
  sendStarted = deflateInit(&deflater, level) == Z_OK;
  if (!sendStarted) RAISE_MSG(COMPRESS_ERROR_DEFLATE_ERROR, Z_STREAM_ERROR);
}

void SshCompression::InitReceive() {
  if (receiveStarted) inflateEnd(&inflater);
  inflater = z_stream{};
  receiveStarted = inflateInit(&inflater) == Z_OK;
  if (!receiveStarted) RAISE_MSG(COMPRESS_ERROR_INFLATE_ERROR, Z_STREAM_ERROR);
}

void SshCompression::End() {
  EndSend();
  EndReceive();
}

void SshCompression::EndSend() {
  if (sendStarted) deflateEnd(&deflater);
  sendStarted = false;
}

void SshCompression::EndReceive() {
  if (receiveStarted) inflateEnd(&inflater);
  receiveStarted = false;
}

void SshCompression::Compress(const uint8_t* in, size_t length, SshBuffer& out) {
  if (length == 0) return;
  deflater.next_in = const_cast<Bytef*>(in);
  deflater.avail_in = static_cast<uInt>(length);
  do {
    Bytef chunk[kChunk];
    deflater.next_out = chunk;
    deflater.avail_out = kChunk;
    int status = deflate(&deflater, Z_PARTIAL_FLUSH);
    if (status != Z_OK) RAISE_MSG(COMPRESS_ERROR_DEFLATE_ERROR, status);
    out.Append(chunk, kChunk - deflater.avail_out);
  } while (deflater.avail_out == 0);
}

void SshCompression::Uncompress(const uint8_t* in, size_t length, SshBuffer& out) {
  inflater.next_in = const_cast<Bytef*>(in);
  inflater.avail_in = static_cast<uInt>(length);
  size_t produced = 0;
  for (;;) {
    Bytef chunk[kChunk];
    inflater.next_out = chunk;
    inflater.avail_out = kChunk;
    int status = inflate(&inflater, Z_PARTIAL_FLUSH);
    // With all input consumed and nothing left to flush, inflate reports Z_BUF_ERROR; this is the
    // normal end.
    if (status == Z_BUF_ERROR) return;  // no progress possible: all taken
    if (status != Z_OK) RAISE_MSG(COMPRESS_ERROR_INFLATE_ERROR, status);
    produced += kChunk - inflater.avail_out;
    // The running total per payload is checked before appending, so `out` never grows past 1 MiB
    // from one call.
    if (produced > kMaxInflated) RAISE_MSG(COMPRESS_ERROR_INFLATE_ERROR, Z_DATA_ERROR);
    out.Append(chunk, kChunk - inflater.avail_out);
  }
}

}  // namespace talvine
