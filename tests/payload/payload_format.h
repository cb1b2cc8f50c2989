// The payload kernel's image header, shared by its entry code, its C++ part and the host tool
// that pads it and stores its checksum. Words are big-endian, as on the target.
//
// Image: the bytes that the loader unpacks to 0x80060000, from the entry instruction at offset 0
// up to the image size, padding included.
// CRC: CRC-32 as in zlib / IEEE 802.3 (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement) over the whole image, with the four bytes of the CRC field
// taken as zero; stored big-endian in the CRC field.
#pragma once

#define PAYLOAD_LOAD_ADDRESS 0x80060000
#define PAYLOAD_MAGIC 0x50415944 /* "PAYD" */
#define PAYLOAD_MAGIC_OFFSET 0x10
#define PAYLOAD_SIZE_OFFSET 0x14
#define PAYLOAD_CRC_OFFSET 0x18
#define PAYLOAD_HEADER_END 0x20
#define PAYLOAD_STACK_SIZE 0x4000
