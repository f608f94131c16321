// A test-only tool over the signature-list decoder (analysis/efi/signature_list.h), for
// tests/analysis/ovmf_signature_lists_test.sh:
//
//   signature_lists FILE [DER_FOLDER]
//
// FILE is a variable's data: signature lists. One line per entry, in the decoder's order:
//   "x509<TAB>thumbprint<TAB>owner<TAB>subject"   (subject "-" when the DER does not parse)
//   "sha256<TAB>hash<TAB>owner"
//   "other<TAB>type<TAB>owner<TAB>bytes"
// and "problem: ..." for each problem line. With DER_FOLDER, the n-th X.509 entry's data (from 1)
// is written there as n.der. Exit 1 when there is a problem or FILE cannot be read, 2 on bad usage.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/efi/signature_list.h"
#include "base/text.h"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: signature_lists FILE [DER_FOLDER]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "signature_lists: %s cannot be read\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const efi::SignatureDatabase database = efi::ParseSignatureLists(data.data(), data.size());
    unsigned certificates = 0;
    for (const efi::SignatureEntry& entry : database.Entries) {
        switch (entry.What) {
        case efi::SignatureEntry::Kind::X509: {
            std::printf("x509\t%s\t%s\t%s\n", entry.Sha1Thumbprint.c_str(), entry.OwnerGuid.c_str(),
                        entry.Parsed ? entry.Subject.c_str() : "-");
            if (argc == 3) {
                const std::string path = std::string(argv[2]) + "/" + std::to_string(++certificates) + ".der";
                std::ofstream out(path, std::ios::binary);
                out.write(reinterpret_cast<const char*>(entry.Data.data()), static_cast<std::streamsize>(entry.Data.size()));
            }
            break;
        }
        case efi::SignatureEntry::Kind::Sha256:
            std::printf("sha256\t%s\t%s\n", text::HexDigits(entry.Data.data(), entry.Data.size()).c_str(), entry.OwnerGuid.c_str());
            break;
        case efi::SignatureEntry::Kind::Other:
            std::printf("other\t%s\t%s\t%zu\n", entry.TypeGuid.c_str(), entry.OwnerGuid.c_str(), entry.Data.size());
            break;
        }
    }
    for (const std::string& line : database.Problems) std::printf("problem: %s\n", line.c_str());
    return database.Problems.empty() ? 0 : 1;
}
