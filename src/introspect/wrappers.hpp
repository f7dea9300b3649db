// The wrapper generator: R source text of the package's R functions, written
// from the module description. Plain text work; nothing here calls into R.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../lib/module_description.hpp"

namespace tarnwick {

// One argument as a wrapper writes it: its name in R syntax and its default,
// an R expression copied into the signature as is.
struct ArgumentPair {
    std::string r_name;
    std::optional<std::string> default_value;
};

// How every generated .Call names its routine: by the registered symbol, or
// by the symbol's name in quotes together with a PACKAGE argument.
struct CallForm {
    bool use_symbols = true;
    std::string_view package_name;
};

// The whole text: the wrappers of the visible routines in description order,
// then one block per distinct class name. Empty when there is nothing to wrap.
std::string generate_wrapper_text(const ModuleDescription& description,
                                  bool use_symbols,
                                  std::string_view package_name);

// A name as written in R source: "_x" is backquoted, a raw-identifier prefix
// "r#" is dropped, anything else is kept.
std::string r_safe_name(std::string_view name);

// Appends a doc text as roxygen comment lines; an empty doc appends nothing.
void emit_doc_lines(std::string& out, std::string_view doc);

// The argument pairs of an entry's arguments, in declaration order.
std::vector<ArgumentPair> argument_pairs(const std::vector<ArgumentEntry>& args);

// The formals of an R function definition, "a, b = 1". A method drops the
// leading arguments whose R name is "self", since R passes the object itself.
std::string formal_argument_list(std::span<const ArgumentPair> args,
                                 bool drop_leading_self);

// The argument names passed on to .Call, every one of them.
std::string call_argument_list(std::span<const ArgumentPair> args);

// `text` as an R string literal, quotes included, that parses back to the
// same bytes.
std::string r_string_literal(std::string_view text);

// Appends the wrapper of one function entry or, when `class_object` is given
// (the class's R object name), of one method of that class.
void emit_function_wrapper(std::string& out,
                           const FunctionEntry& entry,
                           const CallForm& form,
                           std::optional<std::string_view> class_object = std::nullopt);

// Appends the environment, the method wrappers and the two accessors of the
// class made of every entry of `impls` named `class_name`.
void emit_class_wrappers(std::string& out,
                         std::string_view class_name,
                         std::span<const ClassEntry> impls,
                         const CallForm& form);

}  // namespace tarnwick
