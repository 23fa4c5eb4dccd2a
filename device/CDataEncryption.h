#pragma once

#include <cstddef>
#include <cstdint>

// The command-data cipher: AES-128 in ECB mode over data zero-padded to a
// multiple of 16 bytes, keyed by a key text of hexadecimal digit pairs (the
// session key text). Stateless; one instance serves every thread.
//
// EncryptCmdData / DecryptCmdData (pDataIn, datalen, key, pDataOut, dwOutLen):
// on return pDataOut points at dwOutLen processed bytes. Result true: pDataOut
// is a new array (new[]) that the caller frees with delete[] -- or, when the
// caller passed a buffer of at least dwOutLen bytes in pDataOut, that buffer.
// Result false: pDataIn itself was processed in place (datalen already a
// multiple of 16, or 0). The padding is never removed. A negative datalen
// counts as 0; a null key counts as the empty text.
class CDataEncryption
{
public:
    static constexpr uint32_t BLOCK_SIZE = 16;

    bool EncryptCmdData(unsigned char* pDataIn, int datalen, const char* key,
                        unsigned char*& pDataOut, uint32_t& dwOutLen) const;
    bool DecryptCmdData(unsigned char* pDataIn, int datalen, const char* key,
                        unsigned char*& pDataOut, uint32_t& dwOutLen) const;

    // Enciphers the whole blocks of data in place with the key text, as
    // EncryptCmdData would at the same offset of a longer input: the blocks
    // are independent, so a long input can go out piece by piece.
    void EncryptBlocksInPlace(unsigned char* data, uint32_t length, const char* key) const;

    // dwOutLen := datalen rounded up to BLOCK_SIZE. Equal: pDataOut := pDataIn,
    // false. Otherwise a zeroed output (NewBufout) starting with the datalen
    // input bytes, true.
    static bool PadToBlock(unsigned char* pDataIn, int datalen, unsigned char*& pDataOut,
                           uint32_t& dwOutLen);

    // Allocates iLen zero bytes into pbufout when it is null; returns it.
    // Null when memory ran out.
    static unsigned char* NewBufout(unsigned char*& pbufout, uint32_t iLen);

    // Hexadecimal digit pairs of text into out, first digit high; stops after
    // outSize bytes, at the end, before a lone last character or at the first
    // pair that is not two hexadecimal digits. Returns the bytes written; the
    // rest of out is left alone.
    static size_t HexToBytes(const char* text, unsigned char* out, size_t outSize);

private:
    static void EncryptBlocks(unsigned char* data, uint32_t length, const unsigned char key[16]);
    static void DecryptBlocks(unsigned char* data, uint32_t length, const unsigned char key[16]);
};

// The process's one instance, created safely on first use and never
// destroyed; registered once with SHARESDK_CreateSingleton.
CDataEncryption* GetDataEncryption();

// Stands for the device maker's registration call; does nothing.
void SHARESDK_CreateSingleton(void* object, const char* typeName);
