// Messages of conversion errors: type names and the rendering of values.
#include "bridge/conversion_error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "bridge/r_access.hpp"

namespace tarnwick {

// The views point at string literals, so they stay valid after the value is gone.
std::string_view r_type_name(SEXP value) noexcept {
    switch (TYPEOF(value)) {
        case NILSXP: return "Null";
        case SYMSXP: return "Symbol";
        case LISTSXP: return "Pairlist";
        case CLOSXP: return "Function";
        case ENVSXP: return "Environment";
        case PROMSXP: return "Promise";
        case LANGSXP: return "Language";
        case SPECIALSXP: return "Special";
        case BUILTINSXP: return "Builtin";
        case CHARSXP: return "Rstr";
        case LGLSXP: return "Logicals";
        case INTSXP: return "Integers";
        case REALSXP: return "Doubles";
        case CPLXSXP: return "Complexes";
        case STRSXP: return "Strings";
        case DOTSXP: return "Dot";
        case ANYSXP: return "Any";
        case VECSXP: return "List";
        case EXPRSXP: return "Expressions";
        case BCODESXP: return "Bytecode";
        case EXTPTRSXP: return "ExternalPtr";
        case WEAKREFSXP: return "WeakRef";
        case RAWSXP: return "Raw";
        case S4SXP: return "S4";
        default: return "Unknown";
    }
}

std::string render_double(double x) {
    // R's NA_real_ is itself a NaN with a particular payload, so it has to be told apart inside
    // the NaN branch.
    if (std::isnan(x)) return R_IsNA(x) ? "NA_REAL" : "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";

    // Shortest round-trip digits, read off the scientific form d.ddde[+-]XX.
    char buffer[64];
    // The longest output, such as -1.7976931348623157e+308, takes 24 characters, so the buffer has
    // ample room.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::size_t e_at = text.find('e');
    std::string digits;
    // Dropping the point leaves bare digits, whose place the exponent gives: 125.5 is written
    // 1.255e+02 and becomes digits 1255 with exponent 2.
    for (char c : text.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponent_text = text.substr(e_at + 1);
    // std::from_chars accepts a minus sign but not a plus, and would leave the exponent at 0.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    std::string out = negative ? "-" : "";
    double magnitude = std::fabs(x);
    // Zero is excluded from the small range so that it goes on to the positional layout and prints
    // as 0.0, or -0.0 when negative.
    if (magnitude >= 1e16 || (magnitude < 1e-4 && magnitude != 0.0)) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        // The exponent is written anew without padding or plus sign: 1.5e-07 becomes 1.5e-7 and
        // 1e+20 becomes 1e20.
        out += std::to_string(exponent);
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        // Exponent -3 puts two zeros after the point, so digits 125 give 0.00125.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    // An exponent of 3 means four digits before the point. For 1500 the digits are only 15, so two
    // zeros are added and then .0, which keeps a whole double distinguishable from an integer in
    // the message.
    std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
    } else {
        // With digits 1255 and exponent 2, the first three go before the point: 125.5.
        out.append(digits, 0, integer_digits);
        out += '.';
        out.append(digits, integer_digits);
    }
    return out;
}

namespace {

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    // The bytes are read as unsigned so that those of multi-byte characters, 0x80 and above, do
    // not turn negative and fall under the control-character test. They are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escape[8];
                    // Two hex digits are always written, so byte 7 becomes \x07: four characters
                    // and a terminator.
                    std::snprintf(escape, sizeof escape, "\\x%02x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void append_string_element(std::string& out, SEXP element) {
    // A missing string is one particular object, recognised by identity. It prints without quotes,
    // which separates it from the ordinary text "NA".
    if (element == NA_STRING) {
        out += "NA_character_";
        return;
    }
    append_quoted(out, std::string_view(R_CHAR(element), static_cast<std::size_t>(LENGTH(element))));
}

// The caller keeps i within the vector. Types other than these four append nothing, so
// render_r_value sends only those here.
void append_element(std::string& out, SEXP value, R_xlen_t i) {
    switch (TYPEOF(value)) {
        case INTSXP: {
            int v = integer_at(value, i);
            // Both arms must have one type, hence the explicit std::string around the literal.
            out += v == NA_INTEGER ? std::string("NA_INTEGER") : std::to_string(v);
            break;
        }
        case LGLSXP: {
            int v = logical_at(value, i);
            out += v == NA_LOGICAL ? "NA_LOGICAL" : (v != 0 ? "TRUE" : "FALSE");
            break;
        }
        case REALSXP: out += render_double(real_at(value, i)); break;
        case STRSXP: append_string_element(out, string_at(value, i)); break;
        default: break;
    }
}

}  // namespace

std::string render_r_value(SEXP value) {
    std::string out;
    int type = TYPEOF(value);
    bool atomic = type == INTSXP || type == LGLSXP || type == REALSXP || type == STRSXP;
    R_xlen_t length = atomic ? Rf_xlength(value) : 0;
    // A single number or logical prints bare, such as 2.5. Strings keep the brackets even when
    // alone, as in ["a"], and an empty vector prints as [].
    if (atomic && length == 1 && type != STRSXP) {
        append_element(out, value, 0);
    } else if (atomic) {
        // Only a names vector of the wrong length reaches this in practice.
        out += '[';
        for (R_xlen_t i = 0; i < length; ++i) {
            if (i > 0) out += ", ";
            append_element(out, value, i);
        }
        out += ']';
    } else if (type == CHARSXP) {
        append_string_element(out, value);
    } else {
        // Other types are shown by type name alone, without their contents.
        out += r_type_name(value);
    }

    // The class is added after whichever form was chosen: an integer 3 of class factor reads
    // 3.set_class(["factor"]). Without a class attribute the lookup gives NULL and no suffix
    // follows.
    SEXP klass = Rf_getAttrib(value, R_ClassSymbol);
    if (TYPEOF(klass) == STRSXP) {
        out += ".set_class([";
        R_xlen_t count = Rf_xlength(klass);
        for (R_xlen_t i = 0; i < count; ++i) {
            if (i > 0) out += ", ";
            SEXP name = string_at(klass, i);
            // A missing class name is written in quotes here, unlike a missing element of a string
            // vector.
            if (name == NA_STRING)
                out += "\"NA\"";
            else
                append_quoted(out, std::string_view(R_CHAR(name), static_cast<std::size_t>(LENGTH(name))));
        }
        out += "])";
    }
    return out;
}

// The text is built on demand from the held value, so the error must still be alive when this is
// called. Some kinds need only the type name; others render the value itself.
std::string ConversionError::message() const {
    SEXP v = value_.get();
    std::string type(r_type_name(v));
    switch (kind_) {
        case ConversionErrorKind::zero_length: return "Expected non zero length";
        case ConversionErrorKind::not_scalar: return "Expected Scalar, got " + type;
        case ConversionErrorKind::missing_value: return "Must not be NA.";
        case ConversionErrorKind::not_numeric: return "Expected Numeric, got " + type;
        case ConversionErrorKind::not_whole_number:
            // For a value of 2.5 the text ends with "Actual value received: 2.5", after the stored
            // reason.
            return "Failed to convert a float to a whole number: " + std::string(reason_) +
                   ". Actual value received: " + render_r_value(v);
        case ConversionErrorKind::value_too_big: return "The value is too big: " + render_r_value(v);
        case ConversionErrorKind::not_logical: return "Expected Logicals got " + type;
        case ConversionErrorKind::not_text: return "Expected Strings got " + type;
        case ConversionErrorKind::not_doubles: return "Expected Doubles got " + type;
        case ConversionErrorKind::not_vector: return "Expected Vector, got " + type;
        case ConversionErrorKind::not_list: return "Expected List got " + type;
        case ConversionErrorKind::names_length_mismatch:
            // The whole vector is rendered, with no limit on its length.
            return "Length of names does not match vector. " + render_r_value(v);
    }
    // Each enumerator returns above. Leaving out a default lets the compiler warn when a new kind
    // has no text.
    return {};
}

}  // namespace tarnwick
