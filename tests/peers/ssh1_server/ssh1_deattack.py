"""Where to repeat one cipher block so that the CRC-32 compensation attack
detector fires. The detector runs a CRC over the match pattern of a block
(for each block: the word 1 if it equals the repeated one, else 0, then the
word 0) and reports an attack when that CRC is zero. That CRC starts at
zero with no final inversion, so it is linear in the match bits: any set of
positions whose single contributions XOR to zero will do."""
import struct

from ssh1_packet import crc32


def _pattern_crc(blocks, hits):
    crc = 0
    for i in range(blocks):
        for word in (1 if i in hits else 0, 0):
            crc = crc32(struct.pack("<I", word ^ crc))
    return crc


def cancelling_positions(blocks):
    """A set of at least two block positions (out of `blocks` > 32) whose
    match pattern has a zero CRC."""
    basis = {}  # leading bit -> (vector, positions)
    for i in range(blocks):
        vector, used = _pattern_crc(blocks, {i}), {i}
        while vector:
            top = vector.bit_length() - 1
            if top not in basis:
                basis[top] = (vector, used)
                break
            vector ^= basis[top][0]
            used = used ^ basis[top][1]
        else:
            if len(used) >= 2:
                return used
    raise ValueError("no cancelling set among %d blocks" % blocks)
