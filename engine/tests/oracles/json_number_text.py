"""Number text layout shared by the JSON oracles: Python's repr gives the shortest digits that
read back as the same double; the layout rules are applied here."""
import math


def shortest_digits(x):
    """(digits, exponent of the first digit) of a finite non-zero |x|."""
    mantissa, _, exp = repr(abs(x)).partition("e")
    whole, _, fraction = mantissa.partition(".")
    text = whole + fraction
    lead = len(text) - len(text.lstrip("0"))
    return text.strip("0"), int(exp or 0) + len(whole) - 1 - lead


def positional(digits, first_exp):
    point = first_exp + 1  # digits before the point
    if point <= 0:
        return "0." + "0" * (-point) + digits
    if point >= len(digits):
        return digits + "0" * (point - len(digits)) + ".0"
    return digits[:point] + "." + digits[point:]


def number_text(x):
    """Scientific below 1e-5 and from 1e16 on; positional with a fraction digit otherwise."""
    if math.isnan(x):
        return ".nan"
    if math.isinf(x):
        return ".inf" if x > 0 else "-.inf"
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    if x == 0:
        return sign + "0.0"
    digits, e = shortest_digits(x)
    if 1e-5 <= abs(x) < 1e16:
        return sign + positional(digits, e)
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return f"{sign}{mantissa}e{e}"


def py_float_text(x):
    """Whole numbers exactly with one fraction digit; others shortest positional, no exponent."""
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    if x == int(x):
        return format(x, ".1f")
    sign = "-" if x < 0 else ""
    digits, e = shortest_digits(x)
    return sign + positional(digits, e)
