#include "Budget.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace fb {

namespace {

/// The C format "%.Nf", with a point whatever the locale.
std::string fixed(double value, int decimals) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

/// A whole number as a decimal integer; adding 0.0 turns -0 into 0.
std::string whole(double value) {
    return fixed(value + 0.0, 0);
}

double roundedTo(double value, double scale) {
    return std::round(value * scale) / scale;
}

bool isWhole(double value) {
    return value == std::trunc(value);
}

/// 0 for an amount that is not a finite number above 0, else the amount within [lower, upper].
double bounded(double amount, double lower, double upper) {
    if (!std::isfinite(amount) || amount <= 0) return 0;
    return std::clamp(amount, lower, upper);
}

/// Digits grouped by three with commas, as in en_US.
std::string grouped(std::int64_t n) {
    char buffer[24];
    std::string digits(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
    std::size_t first = digits.starts_with('-') ? 1 : 0;
    for (std::size_t at = digits.size(); at > first + 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

/// Two, one or no decimals by size, without a final run of zeros after the point.
std::string shortForm(double value) {
    std::string text = fixed(value, value < 10 ? 2 : value < 100 ? 1 : 0);
    if (text.find('.') != std::string::npos) {
        while (text.ends_with('0'))
            text.pop_back();
        if (text.ends_with('.')) text.pop_back();
    }
    return text;
}

} // namespace

double UsageBudget::clamp(double points) {
    return bounded(points, 0.1, 100);
}

std::string UsageBudget::figure(double points) {
    double r = roundedTo(points, 10);
    return isWhole(r) ? whole(r) : fixed(r, 1);
}

std::string UsageBudget::label(double points) {
    return figure(points) + "%";
}

std::string UsageBudget::summary() const {
    return figure(spent) + " of " + figure(points) + "%" + " used";
}

double SpendBudget::clamp(double dollars) {
    return bounded(dollars, 0.01, 1000);
}

std::string SpendBudget::label(double dollars) {
    double cents = roundedTo(dollars, 100);
    std::string text;
    if (isWhole(cents) && std::fabs(dollars - cents) < 0.0005) {
        text = whole(cents);
    } else if (!(dollars > 0) || dollars >= 0.0995) {
        text = fixed(dollars, 2);
    } else {
        text = fixed(dollars, 3);
        if (text.ends_with('0')) text.pop_back();
    }
    return "$" + text;
}

std::string SpendBudget::summary() const {
    return label(spent) + " of " + label(limit) + " used";
}

std::int64_t OutputBudget::limit() const {
    double tokens = std::round(answers * static_cast<double>(answer));
    // An agent's answer size is outside input: keep the conversion defined.
    constexpr double ceiling = 9.2e18;
    return static_cast<std::int64_t>(std::isnan(tokens) ? 0 : std::clamp(tokens, -ceiling, ceiling));
}

double OutputBudget::answersUsed() const {
    return static_cast<double>(used) / static_cast<double>(answer > 0 ? answer : usualAnswer);
}

double OutputBudget::clamp(double answers) {
    return bounded(answers, 0.0001, 1000);
}

std::string OutputBudget::label(std::int64_t tokens) {
    if (tokens >= 1'000'000) return shortForm(static_cast<double>(tokens) / 1'000'000) + "M";
    if (tokens >= 10'000) return shortForm(static_cast<double>(tokens) / 1'000) + "K";
    return grouped(tokens);
}

std::string OutputBudget::limitLabel() const {
    if (limit() < 1) return figure(answers) + "\u00D7 its model's longest answer";
    return label(limit()) + " tokens";
}

std::string OutputBudget::summary() const {
    if (limit() < 1) return label(used) + " output tokens used";
    return label(used) + " of " + label(limit()) + " output tokens used";
}

} // namespace fb
