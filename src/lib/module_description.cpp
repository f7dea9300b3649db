// This library's seven routines, in the order R registers them.
#include "lib/module_description.hpp"

#include <cstdio>

#include "lib/entry_points.hpp"

namespace tarnwick {
namespace {

// A type's written form as one identifier-like word: blanks dropped, every
// other character that is not a letter or digit written as "_" and its two
// hexadecimal digits, so "std::span<const double>" reads
// "std_3a_3aspan_3cconstdouble_3e".
std::string escaped_type_text(std::string_view written) {
    std::string out;
    // Reading the bytes as unsigned matters for the escape: a negative char would widen to a
    // negative int, and "%02x" would print eight digits instead of two.
    for (unsigned char c : written) {
        if (c == ' ') continue;
        // The ranges are spelled out, so the result does not depend on the locale. An underscore
        // is not plain either and becomes "_5f", which keeps it distinct from the mark that opens
        // an escape.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // Room for the underscore, two hexadecimal digits and the closing NUL; a byte never
            // needs more than two digits.
            char code[4];
            std::snprintf(code, sizeof code, "_%02x", c);
            out += code;
        }
    }
    return out;
}

// Type texts in the library's own C++ vocabulary.
const std::string int32_type = "int32_t";
const std::string double_type = "double";
const std::string logical_type = "bool";
const std::string count_type = "uint64_t";
const std::string borrowed_text_type = "string_view";
const std::string owned_text_type = "string";
const std::string owned_doubles_type = "vector";  // std::vector<double>, by its bare name
const std::string character_vector_type = "CharacterVector";
const std::string description_type = "ModuleDescription";
// These strings are set up when the library is loaded, in the order written, so escaped_type_text
// has to be defined above them. build_module_description reads them and must not be called from
// another file's static initialiser, which could run before they exist.
const std::string double_sequence_type = escaped_type_text("std::span<const double>");
// Reads "tarnwick_3a_3aHeld".
const std::string r_object_type = escaped_type_text("tarnwick::Held");

// Brings entry points with different numbers of SEXP parameters to one pointer type, so that they
// fit one table. The cast drops the parameter count, and the compiler can no longer check it. The
// length of the entry's argument list takes its place: register_routines passes that length to R
// as the routine's argument count.
template <class Function>
EntryPoint entry(Function function) {
    return reinterpret_cast<EntryPoint>(function);
}

// Fills in one routine's record. The three plain names are all the same text, so `name` is copied
// rather than moved. Visibility is not set here and keeps whatever FunctionEntry starts with.
FunctionEntry function_entry(std::string name, std::string doc, std::vector<ArgumentEntry> args,
                             std::string return_type, EntryPoint entry_point, bool hidden) {
    FunctionEntry e;
    e.doc = std::move(doc);
    e.native_name = name;
    e.mod_name = name;
    e.r_name = name;
    // This is the name R registers and the generated wrappers call: "native_square" becomes
    // "wrap__native_square". The prefix has to stay in step with nothing but this line, since both
    // uses read c_name.
    e.c_name = "wrap__" + name;
    e.args = std::move(args);
    e.return_type = std::move(return_type);
    e.entry_point = entry_point;
    // A hidden routine is still registered and listed in the metadata; only the wrapper generator
    // passes over it.
    e.hidden = hidden;
    return e;
}

// Each doc line starts with a blank because emit_doc_lines puts a bare "#'" before it: " Just a
// test. " comes out as "#' Just a test. ". The text ends without a newline, since a final one
// would add an empty "#'" line.
const char* const hello_world_doc =
    " Return string `\"Hello world!\"` to R.\n Just a test. \n @return A message to the screen.";

const char* const square_doc =
    " Square an integer.\n Just an example.\n @param x An integer.\n @return The square of the input.";

// The pieces join into one literal, so each line but the last carries its own "\n"; without it two
// doc lines would run together. Tabs and trailing blanks reach the generated R source unchanged.
const char* const hours_clause_doc =
    " Hours clause function\n"
    " For a given start event, calculates all possible hours clauses, returns new losses AND a counter\n"
    " @param hcdays           Definition of the hours clause in days\n"
    " @param hckm             Definition of the hours clause in km\n"
    " @param byregion\t\t\tWhether to use regions, or distances, to measure closeness\n"
    " @param temploss         The losses by event for this year  \n"
    " @param thisyearday      The days by event for this year\n"
    " @param thisyearlon      The lons by event for this year   \n"
    " @param thisyearlat      The lats by event fo rthis year\n"
    " @param thisyearregion\tFor events in this year, the regions\n"
    " @param nevents_in_year  The number of events in the full year\n"
    " @param k                The starting event\n"
    " @return Returns a vector of the new losses";

const char* const dist_haversine_doc =
    " Function to calculate the Haversine distance between two points.\n"
    " This matches the functionality of geosphere::distHaversine in R.\n"
    " @param lon1 Lon of first point.\n"
    " @param lat1 Lat of first point.\n"
    " @param lon2 Lon of second point.\n"
    " @param lat2 You guess.\n"
    " @return Returns distance in meters.\n"
    " @return A message to the screen.";

// A function rather than a literal, because the type note is inserted twice and the text is put
// together at run time. The line holding a single blank comes out as "#' ", which separates the
// title from the parameters.
std::string addvectors_doc() {
    const std::string type_note = "(a read-only std::span<const double>)";
    return " Adds two vectors element-wise up to length n.\n \n @param x A reference to the first input vector " +
           type_note + "\n @param y A reference to the second input vector " + type_note +
           "\n @param n The number of elements to process\n @return The sum of the two input vectors, as a vector.";
}

}  // namespace

// Builds a fresh description on each call, for registration, metadata and wrapper text alike. The
// order of the push_back calls is the order of the registration table and of the generated
// wrappers. For each entry, the argument list must match the entry point's SEXP parameters in
// number and order, because the wrapper passes its arguments to .Call by position.
ModuleDescription build_module_description() {
    ModuleDescription description;
    auto& f = description.functions;
    // The empty argument list registers the routine with zero arguments, and its wrapper reads
    // "function()".
    f.push_back(function_entry("native_hello_world", hello_world_doc, {}, borrowed_text_type,
                               entry(&wrap__native_hello_world), false));
    // The empty braces after the type mean no default, so the formal is written as plain "x" and
    // not as "x = ...".
    f.push_back(function_entry("native_square", square_doc, {{"x", int32_type, {}}}, int32_type,
                               entry(&wrap__native_square), false));
    // Ten arguments for ten SEXP parameters. The names become the formals of the R wrapper, so
    // renaming one changes the R function's signature for callers who pass arguments by name.
    f.push_back(function_entry("native_hours_clause_apply_part2", hours_clause_doc,
                               {{"hcdays", double_type, {}},
                                {"hckm", double_type, {}},
                                {"byregion", logical_type, {}},
                                {"temploss", owned_doubles_type, {}},
                                {"thisyearday", double_sequence_type, {}},
                                {"thisyearlon", double_sequence_type, {}},
                                {"thisyearlat", double_sequence_type, {}},
                                {"thisyearregion", character_vector_type, {}},
                                {"nevents_in_year", count_type, {}},
                                {"k", count_type, {}}},
                               r_object_type, entry(&wrap__native_hours_clause_apply_part2), false));
    f.push_back(function_entry("native_dist_haversine", dist_haversine_doc,
                               {{"lon1", double_type, {}},
                                {"lat1", double_type, {}},
                                {"lon2", double_type, {}},
                                {"lat2", double_type, {}}},
                               double_type, entry(&wrap__native_dist_haversine), false));
    f.push_back(function_entry("addvectors", addvectors_doc(),
                               {{"x", double_sequence_type, {}},
                                {"y", double_sequence_type, {}},
                                {"n", count_type, {}}},
                               owned_doubles_type, entry(&wrap__addvectors), false));
    // The last flag marks this routine and the next as hidden: they serve tooling and get no
    // wrapper, yet can be reached through .Call under their "wrap__" names.
    f.push_back(function_entry("get_tarnwick_metadata", "Metadata access function.", {},
                               description_type, entry(&wrap__get_tarnwick_metadata), true));
    // The second type text is put together here and reads "string_view&".
    f.push_back(function_entry("make_tarnwick_wrappers", "Wrapper generator.",
                               {{"use_symbols", logical_type, {}},
                                {"package_name", borrowed_text_type + "&", {}}},
                               owned_text_type, entry(&wrap__make_tarnwick_wrappers), true));
    // This name goes into the metadata list. The wrapper generator does not read it: the PACKAGE
    // text comes from the package_name its caller gives.
    description.name = "tarnwick";
    return description;
}

}  // namespace tarnwick
