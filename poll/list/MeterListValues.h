#pragma once

#include <toml++/toml.h>

#include <string>
#include <vector>

#include "poll/list/AddressBlocks.h"

namespace trv4::poll {

// Reads the meter list's values by their kinds; a value that does not fit is refused with its
// place in the file, "FILE:LINE:COLUMN: what is wrong". Relative paths are taken from the
// list's folder.
class ListValues {
public:
    ListValues(std::string fileName, std::string folder, int currentYear);

    [[noreturn]] void Fail(const toml::source_region& where, const std::string& what) const;

    std::string Text(const toml::node& node, const std::string& name, bool emptyAllowed) const;
    long long Integer(const toml::node& node, const std::string& name, long long low,
                      long long high) const;
    bool Boolean(const toml::node& node, const std::string& name) const;
    std::string Path(const std::string& text) const;
    // One "HOST:PORT" or "[IPV6]:PORT", or a list of them (not empty).
    std::vector<std::string> ListenAddresses(const toml::node& node, const std::string& name) const;
    // Blocks of addresses in CIDR form: "10.0.0.0/8", "2001:db8::/32", "0.0.0.0/0".
    std::vector<AddressBlock> Blocks(const toml::node& node, const std::string& name) const;

    int CurrentYear() const { return currentYear_; }

private:
    std::string fileName_;
    std::string folder_;
    int currentYear_;
};

// No spaces, no control characters (UTF-8 beyond ASCII is fine).
bool Printable(const std::string& text);

}  // namespace trv4::poll
