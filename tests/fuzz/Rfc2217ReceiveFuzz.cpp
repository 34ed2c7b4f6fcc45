// The RFC 2217 client over arbitrary server bytes: Telnet decoding, option negotiation and the
// answers to the line settings. The first byte says where the stream is cut in two.
#include <vector>

#include "FuzzSupport.h"
#include "link/net/Rfc2217Client.h"
#include "link/net/Telnet.h"

using namespace trv4;
using namespace trv4::fuzz;

namespace {

struct Heard {
    std::string data;
    std::string answers;
};

Heard Hear(Rfc2217Client& client, std::string_view bytes, Heard heard = {}) {
    std::vector<std::uint8_t> data(bytes.size());
    const std::size_t n = client.Receive(bytes, data.data(), heard.answers);
    FUZZ_CHECK(n <= bytes.size());
    heard.data.append(reinterpret_cast<const char*>(data.data()), n);
    return heard;
}

Rfc2217Client Started() {
    Rfc2217Client client;
    client.Greeting();
    std::string error;
    LineSettings settings;
    settings.BaudRate = 19200;
    FUZZ_CHECK(client.SettingsRequest(settings, error).has_value());
    return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view stream = AsText(data + 1, size - 1);
    const std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);

    Rfc2217Client whole = Started();
    Rfc2217Client split = Started();
    const Heard once = Hear(whole, stream);
    const Heard twice = Hear(split, stream.substr(cut), Hear(split, stream.substr(0, cut)));

    // Where the bytes are cut changes nothing.
    FUZZ_CHECK(once.data == twice.data);
    FUZZ_CHECK(once.answers == twice.answers);
    FUZZ_CHECK(whole.ComPort() == split.ComPort());
    std::string mismatchWhole, mismatchSplit;
    FUZZ_CHECK(whole.SettingsAnswered(mismatchWhole) == split.SettingsAnswered(mismatchSplit));
    FUZZ_CHECK(mismatchWhole == mismatchSplit);

    // Answers are whole negotiations, at most one for each three bytes heard.
    FUZZ_CHECK(once.answers.size() % 3 == 0);
    FUZZ_CHECK(once.answers.size() <= stream.size());
    for (std::size_t i = 0; i < once.answers.size(); i += 3) {
        FUZZ_CHECK(static_cast<std::uint8_t>(once.answers[i]) == telnet::kIac);
        const auto verb = static_cast<std::uint8_t>(once.answers[i + 1]);
        FUZZ_CHECK(verb >= telnet::kWill && verb <= telnet::kDont);
    }

    // The data, escaped again, decodes to itself and nothing else.
    telnet::Decoder decoder;
    const std::string escaped = telnet::Escape(once.data);
    std::vector<std::uint8_t> again(escaped.size());
    std::vector<telnet::Command> commands;
    const std::size_t n = decoder.Feed(escaped, again.data(), commands);
    FUZZ_CHECK(commands.empty());
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(again.data()), n) == once.data);
    return 0;
}
