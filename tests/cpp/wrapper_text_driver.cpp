// Prints the wrapper text of small module descriptions built here, so that
// the R tests can check the generator byte for byte without loading R code.
// Usage: wrapper_text_driver features | package NAME | empty | hidden-only
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "introspect/wrappers.hpp"

namespace {

using tarnwick::ArgumentEntry;
using tarnwick::ClassEntry;
using tarnwick::FunctionEntry;
using tarnwick::ModuleDescription;
using tarnwick::Visibility;

ArgumentEntry arg(std::string name, std::optional<std::string> default_value = std::nullopt) {
    return {std::move(name), "f64", std::move(default_value)};
}

// An entry whose c_name is given outright, so that the output shows it is
// copied and never derived from the R name.
FunctionEntry routine(std::string r_name, std::string c_name, std::string doc,
                      std::vector<ArgumentEntry> args,
                      Visibility invisible = Visibility::unset, bool hidden = false) {
    FunctionEntry entry;
    entry.doc = std::move(doc);
    entry.native_name = r_name;
    entry.mod_name = r_name;
    entry.r_name = std::move(r_name);
    entry.c_name = std::move(c_name);
    entry.args = std::move(args);
    entry.return_type = "Robj";
    entry.hidden = hidden;
    entry.invisible = invisible;
    return entry;
}

// Every rule of the generator shows up at least once: name rewriting, doc
// lines, defaults, both visibility forms, hidden entries, and classes that
// are split over several entries, exported or not.
ModuleDescription features_description() {
    ModuleDescription d;
    d.name = "features";
    d.functions = {
        routine("greet", "wrap__greet", " Say hello.\n @return A greeting.", {}),
        routine("secret", "wrap__secret", " Never shown.", {arg("x")},
                Visibility::invisible, true),
        routine("rename_args", "wrap__rename_args", "",
                {arg("_lead"), arg("r#type"), arg("r#_both"), arg("_r#x"), arg("plain"), arg("")},
                Visibility::visible),
        routine("store", "wrap__store", " Store a value.\n\n @param value\tThe value.  \n",
                {arg("self"), arg("value"), arg("mode", "\"fast\""), arg("r#")},
                Visibility::invisible),
        routine("_private", "wrap___private", "No leading blank.", {arg("x", "c(1, 2)")}),
        routine("r#match", "wrap__match", " \n Matches.", {}, Visibility::invisible),
    };

    ClassEntry account;
    account.name = "Account";
    account.doc = " A bank account.";
    account.methods = {
        routine("balance", "wrap__Account__balance", " Methods get no doc lines.", {arg("self")}),
        routine("deposit", "wrap__Account__deposit", "", {arg("self"), arg("amount", "0")},
                Visibility::invisible),
        routine("audit", "wrap__Account__audit", "", {arg("self")}, Visibility::unset, true),
    };

    ClassEntry ledger;
    ledger.name = "_Ledger";
    ledger.doc = " Ledger of postings.\n @exported";
    ledger.methods = {
        routine("r#new", "wrap___Ledger__new", "", {}, Visibility::visible),
        routine("_post", "wrap___Ledger___post", "",
                {arg("r#self"), arg("self"), arg("entry"), arg("self")}),
    };

    ClassEntry account_more;
    account_more.name = "Account";
    account_more.doc = " Accounts.\n @export";
    account_more.methods = {
        routine("close", "wrap__Account__close", "", {arg("_self", "NULL"), arg("self")}),
    };

    ClassEntry plain;
    plain.name = "Plain";
    plain.doc = " Not exported: the word export alone does not count.";

    d.impls = {account, ledger, account_more, plain};
    return d;
}

// A description whose wrapper text is valid R for any package name, for the
// quoted-symbol form.
ModuleDescription package_description() {
    ModuleDescription d;
    d.name = "package";
    d.functions = {
        routine("hello", "wrap__hello", " Greets.", {}),
        routine("square", "wrap__square", " Squares.\n @param x A number.", {arg("x")}),
        routine("hidden_tool", "wrap__hidden_tool", "Tool.", {arg("flag")},
                Visibility::unset, true),
        routine("touch", "wrap__touch", "", {arg("path"), arg("mode", "\"w\"")},
                Visibility::invisible),
        routine("reset", "wrap__reset", "", {}, Visibility::invisible),
    };
    ClassEntry counter;
    counter.name = "Counter";
    counter.doc = " A counter.\n @export";
    counter.methods = {
        routine("bump", "wrap__Counter__bump", "", {arg("self"), arg("by", "1L")},
                Visibility::invisible),
        routine("value", "wrap__Counter__value", "", {arg("self")}),
    };
    d.impls = {counter};
    return d;
}

// Only hidden routines and no class: nothing to wrap.
ModuleDescription hidden_only_description() {
    ModuleDescription d;
    d.name = "hidden";
    d.functions = {
        routine("meta", "wrap__meta", "Metadata.", {}, Visibility::unset, true),
        routine("tool", "wrap__tool", "Tool.", {arg("x")}, Visibility::invisible, true),
    };
    return d;
}

int usage() {
    std::fputs("usage: wrapper_text_driver features | package NAME | empty | hidden-only\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view which = argv[1];

    std::string text;
    if (which == "features" && argc == 2) {
        text = tarnwick::generate_wrapper_text(features_description(), true, "unused");
    } else if (which == "package" && argc == 3) {
        text = tarnwick::generate_wrapper_text(package_description(), false, argv[2]);
    } else if (which == "empty" && argc == 2) {
        text = tarnwick::generate_wrapper_text(ModuleDescription{}, false, "tarnwick");
    } else if (which == "hidden-only" && argc == 2) {
        text = tarnwick::generate_wrapper_text(hidden_only_description(), false, "tarnwick");
    } else {
        return usage();
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
