// The wrapper generator: turns the module description into the R source text
// of the package's wrapper functions, class environments and accessors.
#include "wrappers.hpp"

#include <algorithm>
#include <cstddef>

namespace tarnwick {
namespace {

bool wants_invisible(const FunctionEntry& entry) {
    return entry.invisible == Visibility::invisible;
}

std::string join_with_commas(std::span<const std::string> parts) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += parts[i];
    }
    return joined;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence that starts at `at`, or 0 when the
// bytes there are not one (stray continuation, overlong form, surrogate, a
// code point above U+10FFFF, a sequence cut short).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[at + k]);
    };
    const unsigned char lead = byte(0);
    const std::size_t left = text.size() - at;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        return left >= 2 && is_continuation(byte(1)) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !is_continuation(byte(1)) || !is_continuation(byte(2))) return 0;
        if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
        if (lead == 0xED && byte(1) > 0x9F) return 0;  // UTF-16 surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !is_continuation(byte(1)) || !is_continuation(byte(2)) ||
            !is_continuation(byte(3))) {
            return 0;
        }
        if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
        if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

void append_hex_escape(std::string& out, unsigned char byte) {
    constexpr std::string_view digits = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

std::string r_safe_name(std::string_view name) {
    if (name.empty()) return {};
    if (name.front() == '_') {
        std::string quoted;
        quoted.reserve(name.size() + 2);
        quoted += '`';
        quoted += name;
        quoted += '`';
        return quoted;
    }
    if (name.starts_with("r#")) return std::string(name.substr(2));
    return std::string(name);
}

void emit_doc_lines(std::string& out, std::string_view doc) {
    if (doc.empty()) return;
    // The doc texts carry their own blank after the comment mark, so none is
    // added; an empty doc line becomes a bare "#'".
    out += "#'";
    for (const char c : doc) {
        out += c;
        if (c == '\n') out += "#'";
    }
    out += '\n';
}

std::vector<ArgumentPair> argument_pairs(const std::vector<ArgumentEntry>& args) {
    std::vector<ArgumentPair> pairs;
    pairs.reserve(args.size());
    for (const ArgumentEntry& arg : args) {
        pairs.push_back({r_safe_name(arg.name), arg.default_value});
    }
    return pairs;
}

std::string formal_argument_list(std::span<const ArgumentPair> args,
                                 bool drop_leading_self) {
    std::size_t first = 0;
    if (drop_leading_self) {
        while (first < args.size() && args[first].r_name == "self") ++first;
    }
    std::vector<std::string> formals;
    formals.reserve(args.size() - first);
    for (const ArgumentPair& arg : args.subspan(first)) {
        if (arg.default_value) {
            formals.push_back(arg.r_name + " = " + *arg.default_value);
        } else {
            formals.push_back(arg.r_name);
        }
    }
    return join_with_commas(formals);
}

std::string call_argument_list(std::span<const ArgumentPair> args) {
    std::vector<std::string> names;
    names.reserve(args.size());
    for (const ArgumentPair& arg : args) names.push_back(arg.r_name);
    return join_with_commas(names);
}

std::string r_string_literal(std::string_view text) {
    std::string literal;
    literal.reserve(text.size() + 2);
    literal += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        switch (byte) {
            case '"': literal += "\\\""; ++at; continue;
            case '\\': literal += "\\\\"; ++at; continue;
            case '\n': literal += "\\n"; ++at; continue;
            case '\t': literal += "\\t"; ++at; continue;
            case '\r': literal += "\\r"; ++at; continue;
            default: break;
        }
        // Other control bytes become two-digit hex escapes: R reads at most
        // two digits after "\x", so a hex digit that follows stays a literal
        // character. R strings cannot hold a NUL, so "\x00" never arises from
        // a name that came from R.
        if (byte < 0x20 || byte == 0x7F) {
            append_hex_escape(literal, byte);
            ++at;
            continue;
        }
        // Well-formed UTF-8 is copied as is; a byte that is not part of one
        // is escaped, since R's parser refuses invalid multibyte text and the
        // escape yields that very byte again.
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) {
            append_hex_escape(literal, byte);
            ++at;
        } else {
            literal += text.substr(at, length);
            at += length;
        }
    }
    literal += '"';
    return literal;
}

void emit_function_wrapper(std::string& out,
                           const FunctionEntry& entry,
                           const CallForm& form,
                           std::optional<std::string_view> class_object) {
    const bool is_method = class_object.has_value();
    const bool invisible = wants_invisible(entry);
    const std::vector<ArgumentPair> pairs = argument_pairs(entry.args);

    if (is_method) {
        out += *class_object;
        out += '$';
    } else {
        emit_doc_lines(out, entry.doc);
    }
    out += r_safe_name(entry.r_name);
    out += " <- function(";
    out += formal_argument_list(pairs, is_method);
    out += invisible ? ") invisible(.Call(" : ") .Call(";

    if (form.use_symbols) {
        out += entry.c_name;
    } else {
        out += '"';
        out += entry.c_name;
        out += '"';
    }
    if (!pairs.empty()) {
        out += ", ";
        out += call_argument_list(pairs);
    }
    if (!form.use_symbols) {
        // The package name comes from the caller, so it is written as a
        // proper R string literal: whatever it holds, the text parses and
        // PACKAGE is exactly that name.
        out += ", PACKAGE = ";
        out += r_string_literal(form.package_name);
    }
    out += invisible ? "))\n\n" : ")\n\n";
}

void emit_class_wrappers(std::string& out,
                         std::string_view class_name,
                         std::span<const ClassEntry> impls,
                         const CallForm& form) {
    const std::string object = r_safe_name(class_name);
    const auto same_class = [&](const ClassEntry& entry) { return entry.name == class_name; };

    // Any one doc that mentions "@export" exports the class; every doc is
    // written either way.
    bool exported = false;
    for (const ClassEntry& entry : impls) {
        if (!same_class(entry)) continue;
        if (!exported && entry.doc.find("@export") != std::string::npos) exported = true;
        emit_doc_lines(out, entry.doc);
    }

    out += object;
    out += " <- new.env(parent = emptyenv())\n\n";

    for (const ClassEntry& entry : impls) {
        if (!same_class(entry)) continue;
        for (const FunctionEntry& method : entry.methods) {
            if (method.hidden) continue;
            emit_function_wrapper(out, method, form, object);
        }
    }

    // The accessors are written for every class so that `obj$method` works
    // whether or not the class itself is exported; only an exported class
    // files them under its own help page.
    if (exported) {
        out += "#' @rdname ";
        out += class_name;
        out += "\n#' @usage NULL\n";
    }
    out += "#' @export\n`$.";
    out += class_name;
    out += "` <- function (self, name) { func <- ";
    out += object;
    out += "[[name]]; environment(func) <- environment(); func }\n\n";
    out += "#' @export\n`[[.";
    out += class_name;
    out += "` <- `$.";
    out += class_name;
    out += "`\n\n";
}

std::string generate_wrapper_text(const ModuleDescription& description,
                                  bool use_symbols,
                                  std::string_view package_name) {
    const CallForm form{use_symbols, package_name};
    std::string out;

    for (const FunctionEntry& entry : description.functions) {
        if (entry.hidden) continue;
        emit_function_wrapper(out, entry, form);
    }

    // Entries that share a name make one class, placed where its name first
    // appears.
    std::vector<std::string_view> class_names;
    for (const ClassEntry& entry : description.impls) {
        if (std::find(class_names.begin(), class_names.end(), entry.name) == class_names.end()) {
            class_names.push_back(entry.name);
        }
    }
    for (const std::string_view name : class_names) {
        emit_class_wrappers(out, name, description.impls, form);
    }
    return out;
}

}  // namespace tarnwick
