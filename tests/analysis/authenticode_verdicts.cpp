// A test-only tool over the signature checks (analysis/authenticode/authenticode.h), built for Linux
// and for Windows, so that the same files can be checked by both builds and the lines compared
// (tests/analysis/authenticode_verdicts_test.sh):
//
//   authenticode_verdicts [--anchor DER]... FILE...
//
// For each FILE, in order, one line per signature:
//
//   NAME: entry E depth D digest SHA-256 image-hash match|differs message-digest match|differs
//     signature valid|invalid signer "CN" chain "CN" > "CN" ... anchor "NAME"|none chain-valid yes|no
//     problem "..."
//
// (on one line), NAME being the file's name without its folder; "NAME: no certificate table",
// "NAME: not a PE image: ..." or "NAME: cannot be read" otherwise, and "NAME: problem: ..." for each
// line of the table's problems; then "NAME: verdict ..." as the report words it, judged by the db
// certificates and the revocation list built into the program. An anchor is named by its file's name without the folder and the
// ".der". Exit 0 when every file was read, 1 when one was not, 2 on bad usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/authenticode/authenticode.h"
#include "analysis/pe/pe_image.h"
#include "analysis/sha256.h"
#include "scan/boot_file_trust.h"

namespace {

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<authenticode::Anchor> anchors;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--anchor" && i + 1 < argc) {
            authenticode::Anchor anchor;
            const std::string path = argv[++i];
            if (!ReadFile(path, &anchor.Der)) {
                std::fprintf(stderr, "authenticode_verdicts: cannot read the anchor %s\n", path.c_str());
                return 2;
            }
            anchor.Name = BaseName(path);
            if (anchor.Name.size() > 4 && anchor.Name.compare(anchor.Name.size() - 4, 4, ".der") == 0) anchor.Name.resize(anchor.Name.size() - 4);
            anchors.push_back(std::move(anchor));
        } else if (argument.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: authenticode_verdicts [--anchor DER]... FILE...\n");
            return 2;
        } else {
            files.push_back(argument);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: authenticode_verdicts [--anchor DER]... FILE...\n");
        return 2;
    }

    int exitCode = 0;
    for (const std::string& path : files) {
        const std::string name = BaseName(path);
        std::vector<uint8_t> bytes;
        if (!ReadFile(path, &bytes)) {
            std::printf("%s: cannot be read\n", name.c_str());
            exitCode = 1;
            continue;
        }
        std::string problem;
        const std::optional<pe::ImageFacts> facts = pe::ParseImage(bytes.data(), bytes.size(), bytes.size(), &problem);
        if (!facts) {
            std::printf("%s: not a PE image: %s\n", name.c_str(), problem.c_str());
            continue;
        }
        // The image hash once, as the scan computes it, for both checks below.
        Sha256 imageHash;
        for (const pe::Range& range : facts->HashedRanges) imageHash.Update(bytes.data() + range.Offset, range.Length);
        JudgedFile file;
        file.AuthenticodeSha256 = imageHash.Final();
        file.FileSha256 = Sha256Digest(bytes.data(), bytes.size());
        const authenticode::Result result =
            authenticode::CheckImage(bytes.data(), bytes.size(), *facts, anchors, file.AuthenticodeSha256);
        if (!result.HasCertificateTable) std::printf("%s: no certificate table\n", name.c_str());
        for (const std::string& line : result.Problems) std::printf("%s: problem: %s\n", name.c_str(), line.c_str());
        for (const authenticode::SignatureCheck& check : result.Signatures) {
            std::string chain;
            for (const authenticode::CertificateFacts& link : check.Chain) chain += (chain.empty() ? "\"" : " > \"") + link.CommonName + "\"";
            std::printf("%s: entry %u depth %u digest %s image-hash %s message-digest %s signature %s signer %s chain %s anchor %s "
                        "chain-valid %s problem \"%s\"\n",
                        name.c_str(), check.Entry, check.Depth, authenticode::DigestKindText(check.Digest),
                        check.ImageHashMatches ? "match" : "differs", check.MessageDigestMatches ? "match" : "differs",
                        check.SignatureValid ? "valid" : "invalid", check.Signer ? ("\"" + check.Signer->CommonName + "\"").c_str() : "none",
                        chain.empty() ? "none" : chain.c_str(),
                        check.AnchorIndex >= 0 ? ("\"" + anchors[static_cast<std::size_t>(check.AnchorIndex)].Name + "\"").c_str() : "none",
                        check.ChainValid ? "yes" : "no", check.Problem.c_str());
        }
        // The verdict that the report gives, judged by the db certificates and the revocation list
        // built into the program (the anchors given above play no part in it).
        const TrustContext& builtIn = BuiltInTrust();
        const authenticode::Result judged =
            authenticode::CheckImage(bytes.data(), bytes.size(), *facts, builtIn.Anchors, file.AuthenticodeSha256);
        const std::u16string verdict = JudgeSignatures(judged, file, builtIn).Text;
        std::string narrow;
        for (char16_t unit : verdict) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
        std::printf("%s: verdict %s\n", name.c_str(), narrow.c_str());
    }
    return exitCode;
}
