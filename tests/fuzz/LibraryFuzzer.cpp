// The library's parsers over the soft token: certificates, PKCS#12 files,
// PKCS#1 keys, the maker-key import, the decrypt paths, data files, file
// names and container names. The first byte of an input picks the export,
// the second its container and key spec; the rest is what it parses.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "tests/fuzz/FuzzStore.h"

namespace {

using Bytes = std::vector<unsigned char>;

CardHandle g_card = nullptr;
const char kUser[] = "123456";

// The store and module are named before the library's static objects read
// the environment.
__attribute__((constructor(101))) void Environment() {
    static std::string dir = kavofuzz::TempDir("kavo-fuzz-lib");
    if (!kavofuzz::MakeStore(dir)) std::abort();
    setenv("KAVO_SOFTTOKEN_DIR", dir.c_str(), 1);
    setenv("KAVOKEY_MODULE", KST_MODULE_PATH, 1);
    // No dialog: a prompt the library would need fails at once.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

Bytes Der(EVP_PKEY *k, bool priv) {
    unsigned char *p = nullptr;
    int n = priv ? i2d_PrivateKey(k, &p) : i2d_PublicKey(k, &p);
    Bytes out;
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

// Containers a stored object may go to: few, so the token does not fill.
const char *const kContainers[] = {
    "fz", "c1", "", "\xE5\xAE\xB9\xE5\x99\xA8",
    "0123456789012345678901234567890123456789012345678901234567890123"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (OpenCard(&g_card) != KEY_OK) std::abort();
    if (VerifyPIN(g_card, PIN_TYPE_USER, reinterpret_cast<const unsigned char *>(kUser), 6) !=
        KEY_OK)
        std::abort();
    // A key pair in container "fz" for the decrypt path, and a session key.
    EVP_PKEY *k = EVP_RSA_gen(1024);
    Bytes pub = Der(k, false), priv = Der(k, true);
    EVP_PKEY_free(k);
    for (int spec : {KEY_SPEC_EXCHANGE, KEY_SPEC_SIGNATURE})
        if (ImportRSAKey(g_card, "fz", 2, spec, pub.data(), static_cast<int>(pub.size()),
                         priv.data(), static_cast<int>(priv.size())) != KEY_OK)
            std::abort();
    unsigned char des3[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                              11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    ImportSymKey(g_card, SYMALG_3DES, des3, sizeof des3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    int op = data[0] % 12;
    const char *container = kContainers[(data[1] >> 1) % std::size(kContainers)];
    int spec = (data[1] & 1) ? KEY_SPEC_SIGNATURE : KEY_SPEC_EXCHANGE;
    int clen = static_cast<int>(std::strlen(container));
    FuzzedDataProvider in(data + 2, size - 2);
    switch (op) {
        case 0: {
            Bytes cert = in.ConsumeRemainingBytes<unsigned char>();
            ImportCert(g_card, container, clen, spec, cert.data(), static_cast<int>(cert.size()));
            break;
        }
        case 1: {
            std::string password = in.ConsumeRandomLengthString(16);
            Bytes pfx = in.ConsumeRemainingBytes<unsigned char>();
            ImportCertFromFile(g_card, pfx.data(), static_cast<int>(pfx.size()), password.c_str(),
                               container, clen, spec);
            break;
        }
        case 2:
        case 3: {
            Bytes key = in.ConsumeRemainingBytes<unsigned char>();
            if (op == 2)
                ImportPubKey(g_card, container, clen, spec, key.data(),
                             static_cast<int>(key.size()));
            else
                ImportPriKey(g_card, container, clen, spec, key.data(),
                             static_cast<int>(key.size()));
            break;
        }
        case 4: {
            Bytes pub = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 300));
            Bytes priv = in.ConsumeRemainingBytes<unsigned char>();
            ImportRSAKey(g_card, container, clen, spec, pub.data(), static_cast<int>(pub.size()),
                         priv.data(), static_cast<int>(priv.size()));
            break;
        }
        case 5: {
            Bytes sym = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 24));
            Bytes enc = in.ConsumeRemainingBytes<unsigned char>();
            ImportSsfEncPriKey(g_card, container, clen, spec, enc.data(),
                               static_cast<int>(enc.size()), sym.data(),
                               static_cast<int>(sym.size()));
            break;
        }
        case 6: {
            // The decrypt path of the key pair made at the start.
            unsigned long outLen = in.ConsumeIntegralInRange<unsigned long>(0, 300);
            Bytes cipher = in.ConsumeRemainingBytes<unsigned char>();
            Bytes out(outLen + 1);
            DecryptData(g_card, "fz", 2, spec, cipher.data(), cipher.size(), out.data(), &outLen);
            break;
        }
        case 7: {
            int alg = in.ConsumeIntegralInRange(0, 4);
            Bytes key = in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 32));
            if (in.ConsumeBool()) ImportSymKey(g_card, alg, key.data(), key.size());
            unsigned long outLen = in.ConsumeIntegralInRange<unsigned long>(0, 600);
            Bytes text = in.ConsumeRemainingBytes<unsigned char>();
            Bytes out(outLen + 1);
            if (data[1] & 1)
                SymEncryptData(g_card, text.data(), text.size(), out.data(), &outLen);
            else
                SymDecryptData(g_card, text.data(), text.size(), out.data(), &outLen);
            break;
        }
        case 8:
        case 9: {
            // A data file by a name the input gives: made, written, read,
            // listed and deleted again.
            std::string name = in.ConsumeRandomLengthString(48);
            unsigned long fileSize = in.ConsumeIntegralInRange<unsigned long>(0, 2048);
            int type = (data[1] & 1) ? FILE_TYPE_PRIVATE : FILE_TYPE_PUBLIC;
            if (in.ConsumeIntegralInRange(0, 15) == 0) type = in.ConsumeIntegral<int>();
            Bytes content =
                in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 2100));
            unsigned long readLen = in.ConsumeIntegralInRange<unsigned long>(0, 2200);
            KavoKeyCreateFile(g_card, name.data(), name.size(), fileSize, type);
            KavoKeyWriteData(g_card, name.data(), name.size(), content.data(), content.size());
            Bytes back(readLen + 1);
            KavoKeyReadData(g_card, name.data(), name.size(), back.data(), &readLen);
            FileListEntry entries[KAVO_FILE_LIST_MAX];
            unsigned long count = in.ConsumeIntegralInRange<unsigned long>(0, KAVO_FILE_LIST_MAX);
            KavoKeyListFile(g_card, entries, &count);
            KavoKeyDelFile(g_card, name.data(), name.size());
            break;
        }
        case 10: {
            // Container names as the caller gives them, for the calls that
            // store nothing.
            std::string name = in.ConsumeRandomLengthString(300);
            // Lengths the caller may give: up to the text's own, or negative.
            int len = in.ConsumeBool()
                          ? static_cast<int>(name.size())
                          : in.ConsumeIntegralInRange(-2, static_cast<int>(name.size()));
            unsigned int pubLen = in.ConsumeIntegralInRange<unsigned int>(0, 300);
            Bytes pub(pubLen + 1);
            ExportPubKey(g_card, name.c_str(), len, spec, pub.data(), &pubLen);
            Bytes text = in.ConsumeRemainingBytes<unsigned char>();
            unsigned long outLen = 256;
            Bytes out(outLen);
            EncryptData(g_card, name.c_str(), len, spec, text.data(), text.size(), out.data(),
                        &outLen);
            break;
        }
        default: {
            unsigned int selector = in.ConsumeIntegral<uint8_t>();
            unsigned int len = in.ConsumeIntegralInRange<unsigned int>(0, 80);
            std::vector<char> out(len + 1);
            GetKavoKeyParam(g_card, selector, out.data(), &len, 0);
            break;
        }
    }
    return 0;
}
