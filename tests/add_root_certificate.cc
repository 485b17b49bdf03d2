// Puts the certificates of a PEM file into the local machine's root store
// (the system's trust store of a Windows program): scripts/cross-test.sh
// runs it under Wine on the test CA, in the test prefix, before the
// end-to-end tests, so that a run without SSL_CERT_FILE or SSL_CERT_DIR
// trusts the test CA there as it would a CA of the system.
//
//   add_root_certificate.exe FILE
//
// Exit 0 when every certificate of FILE (at least one) is in the store.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// (after windows.h, whose types it uses)
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: add_root_certificate FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file) {
        std::fprintf(stderr, "add_root_certificate: cannot read %s\n", argv[1]);
        return 1;
    }
    HCERTSTORE root =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (root == nullptr) {
        std::fprintf(stderr, "add_root_certificate: cannot open the root store (error %lu)\n",
                     ::GetLastError());
        return 1;
    }
    const std::string end = "-----END CERTIFICATE-----";
    int added = 0;
    size_t from = 0;
    for (size_t start;
         (start = text.find("-----BEGIN CERTIFICATE-----", from)) != std::string::npos;) {
        const size_t stop = text.find(end, start);
        if (stop == std::string::npos) {
            break;
        }
        from = stop + end.size();
        const std::string block = text.substr(start, from - start);
        DWORD size = 0;
        std::vector<BYTE> der;
        if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                   CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            der.resize(size);
        }
        if (der.empty() ||
            !::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                    CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                    nullptr) ||
            !::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            std::fprintf(stderr,
                         "add_root_certificate: certificate %d of %s not added (error %lu)\n",
                         added + 1, argv[1], ::GetLastError());
            ::CertCloseStore(root, 0);
            return 1;
        }
        ++added;
    }
    ::CertCloseStore(root, 0);
    if (added == 0) {
        std::fprintf(stderr, "add_root_certificate: no certificate in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
