// The options table as command-line flags, the same in every sub-command that takes them.
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace kelvane::cli {
namespace {

std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

void AddOptionFlags(CLI::App& cmd, OptimizerOptions& options, bool batch) {
    OptimizerOptions* o = &options;
    for (const OptionInfo& info : OptionTable()) {
        if (info.batchOnly && !batch) continue;
        const OptionInfo* option = &info;
        const std::string name = std::string("--") + info.flag;
        switch (info.kind) {
            case OptionKind::Switch: {
                // A switch with a number under it on the same word takes the number as its value.
                const OptionInfo* number = nullptr;
                for (const OptionInfo& n : OptionTable())
                    if (n.kind == OptionKind::Number && std::string(n.under) == info.key && n.flag == info.flag)
                        number = &n;
                if (!number) {
                    cmd.add_flag_function(
                        name, [o, option](int64_t) { option->Set(*o, !option->defaultValue); }, info.help);
                    break;
                }
                // A flag, so that a folder after it is never taken for its value; a number
                // given as the next word has been joined to it (JoinFlagValues).
                cmd.add_flag(name + "{" + std::to_string(number->defaultValue) + "}", o->*number->intField, info.help)
                    ->check(CLI::Range(number->min, number->max))
                    ->each([o, option](const std::string&) { option->Set(*o, !option->defaultValue); });
                break;
            }
            case OptionKind::Number: break;  // the value of its switch
            case OptionKind::Choice: {
                std::vector<std::string> words;
                for (const OptionChoice& c : info.choices) words.emplace_back(c.word);
                cmd.add_option_function<std::string>(
                       name,
                       [o, option](const std::string& word) {
                           for (size_t i = 0; i < option->choices.size(); ++i)
                               if (AsciiLower(word) == option->choices[i].word)
                                   option->Set(*o, static_cast<int32_t>(i));
                       },
                       info.help)
                    ->transform(CLI::IsMember(words, CLI::ignore_case))
                    ->default_str(info.choices[static_cast<size_t>(info.defaultValue)].word);
                break;
            }
        }
    }
}

std::vector<std::string> JoinFlagValues(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        bool takesNumber = false;
        const OptionInfo* bareChoice = nullptr;
        for (const OptionInfo& n : OptionTable()) {
            takesNumber |= n.kind == OptionKind::Number && word == std::string("--") + n.flag;
            if (n.kind == OptionKind::Choice && n.bareChoice >= 0 && word == std::string("--") + n.flag)
                bareChoice = &n;
        }
        if (bareChoice) {
            // A choice flag that stands alone means its bare choice; a choice word after it is its value.
            const std::string next = i + 1 < argc ? AsciiLower(argv[i + 1]) : std::string();
            bool isWord = false;
            for (const OptionChoice& c : bareChoice->choices) isWord |= next == c.word;
            if (!isWord)
                word += std::string("=") + bareChoice->choices[static_cast<size_t>(bareChoice->bareChoice)].word;
        }
        if (takesNumber && i + 1 < argc) {
            const std::string next = argv[i + 1];
            if (!next.empty() && next.find_first_not_of("0123456789") == std::string::npos) {
                word += "=" + next;
                ++i;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace kelvane::cli
