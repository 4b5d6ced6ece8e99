/*
 * Tag bytes and encoded object identifier contents shared by the certificate writer and reader.
 * The reader compares an OID element's content byte for byte against these arrays, so they hold
 * only content bytes, with no tag or length header.
 */
#pragma once

#include <array>
#include <cstdint>

namespace tamrin::der {

// The DER tags the certificate code writes and reads.
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kUtf8String = 0x0C;
inline constexpr std::uint8_t kPrintableString = 0x13;
inline constexpr std::uint8_t kIa5String = 0x16;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
// Marks the optional explicit version field at the start of the to-be-signed part. The reader
// skips one element with this tag before it expects the serial number.
inline constexpr std::uint8_t kContext0 = 0xA0;

// Encoded contents of the object identifiers in use.
// 1.2.840.10045.4.3.2 ecdsa-with-SHA256
inline constexpr std::array<std::uint8_t, 8> kOidEcdsaWithSha256 = {0x2A, 0x86, 0x48, 0xCE,
                                                                    0x3D, 0x04, 0x03, 0x02};
// 1.2.840.10045.2.1 id-ecPublicKey
inline constexpr std::array<std::uint8_t, 7> kOidEcPublicKey = {0x2A, 0x86, 0x48, 0xCE,
                                                                0x3D, 0x02, 0x01};
// 1.2.840.10045.3.1.7 prime256v1
inline constexpr std::array<std::uint8_t, 8> kOidPrime256v1 = {0x2A, 0x86, 0x48, 0xCE,
                                                               0x3D, 0x03, 0x01, 0x07};
// 2.5.4.3 commonName
inline constexpr std::array<std::uint8_t, 3> kOidCommonName = {0x55, 0x04, 0x03};

}  // namespace tamrin::der
