/*
 * Reads and writes strings and byte arrays through QSettings. Each call makes its own QSettings
 * object, so the organisation and application names must be set before the first call.
 */
#include "SettingsStore.hpp"

#include <QSettings>

namespace fb {

std::optional<std::string> SettingsStore::string(const std::string& key) const {
    auto value = QSettings().value(QString::fromStdString(key));
    // The stored type has to match: a missing key or a value of another type gives nullopt, not a
    // converted string.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void SettingsStore::setString(const std::string& key, const std::string& value) {
    QSettings().setValue(QString::fromStdString(key), QString::fromStdString(value));
}

std::optional<std::string> SettingsStore::data(const std::string& key) const {
    auto value = QSettings().value(QString::fromStdString(key));
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    return value.toByteArray().toStdString();
}

void SettingsStore::setData(const std::string& key, const std::string& bytes) {
    QSettings().setValue(QString::fromStdString(key), QByteArray::fromStdString(bytes));
}

} // namespace fb
