#pragma once
// The rows the settings panes are made of, as their view models hand them to the widgets: a picker's
// options and choice, and a text field's title, text and prompt.

#include <string>
#include <vector>

namespace fb {

/// One option of a picker: its value and its title as shown.
template <class T> struct Option {
    T value;
    std::string title;
    bool operator==(const Option&) const = default;
};

template <class T> struct Picker {
    std::string title;
    /// The value shown as chosen; it may match no option.
    T value;
    std::vector<Option<T>> options;
    bool operator==(const Picker&) const = default;
};

/// The options of a picker as titles, and the index of its value (-1: none matches).
template <class T> std::vector<std::string> optionTitles(const Picker<T>& picker) {
    std::vector<std::string> titles;
    for (const auto& option : picker.options)
        titles.push_back(option.title);
    return titles;
}
template <class T> int chosenIndex(const Picker<T>& picker) {
    for (std::size_t i = 0; i < picker.options.size(); ++i)
        if (picker.options[i].value == picker.value) return int(i);
    return -1;
}

struct TextRow {
    std::string title;
    std::string text;
    std::string prompt;
    bool operator==(const TextRow&) const = default;
};

} // namespace fb
