// SBAT: any bytes through the .sbat, level and .sbatlevel readers, and the revocations between what
// they give. The input is a .sbat text, then (after its first NUL, when it has one) a .sbatlevel
// section; the whole input is also read as a level's text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "analysis/sbat/sbat.h"

namespace {

void CheckProblems(const std::vector<std::string>& problems)
{
    if (problems.size() > sbat::MaxProblems) std::abort();
    for (const std::string& line : problems) {
        if (line.empty() || line.find('\n') != std::string::npos) std::abort();
    }
}

// A field of a line: no line end, comma or NUL in it.
void CheckField(const std::string& field)
{
    if (field.find_first_of(std::string("\n,\0", 3)) != std::string::npos) std::abort();
}

void CheckPolicy(const sbat::Policy& policy)
{
    CheckProblems(policy.Problems);
    CheckField(policy.Date);
    if (policy.Requirements.size() > sbat::MaxEntries) std::abort();
    for (const sbat::Requirement& requirement : policy.Requirements) {
        if (requirement.Component.empty()) std::abort();
        CheckField(requirement.Component);
    }
}

// The revocations equal those found the plain way: each entry against every requirement.
void CheckRevocations(const std::vector<sbat::Entry>& entries, const sbat::Policy& policy)
{
    const std::vector<sbat::Revocation> revocations = sbat::SbatRevocations(entries, policy);
    std::vector<sbat::Revocation> expected;
    for (const sbat::Entry& entry : entries) {
        if (entry.Component == "sbat") continue;
        uint32_t required = 0;
        for (const sbat::Requirement& requirement : policy.Requirements) {
            if (requirement.Component == entry.Component) required = std::max(required, requirement.Generation);
        }
        if (entry.Generation < required) expected.push_back(sbat::Revocation{entry.Component, entry.Generation, required});
    }
    if (revocations.size() != expected.size()) std::abort();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const sbat::Revocation& a = revocations[i];
        const sbat::Revocation& b = expected[i];
        if (a.Component != b.Component || a.Generation != b.Generation || a.Required != b.Required) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The input on the heap at its exact length, so that a read past it is caught.
    auto* input = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(input, data, size);

    const sbat::Metadata metadata = sbat::ParseSbat(input, size);
    CheckProblems(metadata.Problems);
    if (metadata.Entries.size() > sbat::MaxEntries) std::abort();
    std::size_t textBytes = 0;
    for (const sbat::Entry& entry : metadata.Entries) {
        if (entry.Component.empty()) std::abort();
        for (const std::string* field : {&entry.Component, &entry.Vendor, &entry.Package, &entry.Version, &entry.Url}) {
            CheckField(*field);
            textBytes += field->size();
        }
    }
    if (textBytes > sbat::MaxTextBytes) std::abort();

    // The text ends at its first NUL: what follows changes nothing.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(input, 0, size));
    const std::size_t textSize = nul ? static_cast<std::size_t>(nul - input) : size;
    if (nul) {
        const sbat::Metadata cut = sbat::ParseSbat(input, textSize);
        if (cut.Entries.size() != metadata.Entries.size() || cut.Problems != metadata.Problems) std::abort();
    }

    const sbat::Policy policy = sbat::ParsePolicy(input, size);
    CheckPolicy(policy);
    CheckRevocations(metadata.Entries, policy);

    // The .sbatlevel section after the text's NUL, or the whole input when there is none.
    const uint8_t* level = nul ? nul + 1 : input;
    const std::size_t levelSize = nul ? size - textSize - 1 : size;
    std::string problem = "stale";
    const std::optional<sbat::Level> parsed = sbat::ParseSbatLevel(level, levelSize, &problem);
    if (!parsed) {
        if (problem.empty() || problem.find('\n') != std::string::npos) std::abort();
    } else {
        if (!problem.empty() || parsed->Version != 0 || levelSize < 12) std::abort();
        CheckPolicy(parsed->Previous);
        CheckPolicy(parsed->Latest);
        CheckRevocations(metadata.Entries, parsed->Previous);
        CheckRevocations(metadata.Entries, parsed->Latest);
    }
    if (sbat::ParseSbatLevel(level, levelSize, nullptr).has_value() != parsed.has_value()) std::abort();

    std::free(input);
    return 0;
}
