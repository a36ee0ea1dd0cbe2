#pragma once
// The records of one kind in the order of their change versions, kept beside the engine's map of them:
// every change to the map goes through the index, so what changed after a version is found without
// walking every record.

#include "FBCore/Values.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fb {

class VersionIndex {
public:
    /// Puts the record into the map in place of the one with its id.
    template <class Record> void put(std::map<UUID, Record>& records, Record record) {
        auto found = records.find(record.id);
        if (found != records.end()) {
            entries.erase({found->second.version, record.id});
            entries.insert({record.version, record.id});
            found->second = std::move(record);
        } else {
            entries.insert({record.version, record.id});
            UUID id = record.id;
            records.emplace(id, std::move(record));
        }
    }

    /// Takes the record with this id out of the map, if it is there.
    template <class Record> void erase(std::map<UUID, Record>& records, const UUID& id) {
        auto found = records.find(id);
        if (found == records.end()) return;
        entries.erase({found->second.version, id});
        records.erase(found);
    }

    /// Takes every record that `drop` holds for out of the map.
    template <class Record, class Predicate> void eraseIf(std::map<UUID, Record>& records, Predicate drop) {
        for (auto it = records.begin(); it != records.end();) {
            if (drop(*it)) {
                entries.erase({it->second.version, it->first});
                it = records.erase(it);
            } else {
                ++it;
            }
        }
    }

    /// The records whose version is above `threshold`, in no particular order.
    template <class Record>
    std::vector<const Record*> after(const std::map<UUID, Record>& records, std::int64_t threshold) const {
        std::vector<const Record*> changed;
        UUID highest;
        highest.bytes.fill(0xFF);
        auto first = entries.upper_bound({threshold, highest});
        if (first == entries.begin()) {
            // Every record: the map's own order costs no look-ups.
            changed.reserve(records.size());
            for (const auto& [id, record] : records)
                changed.push_back(&record);
            return changed;
        }
        for (auto it = first; it != entries.end(); ++it)
            changed.push_back(&records.at(it->second));
        return changed;
    }

    /// What differs between the index and the map's versions; empty when they agree.
    template <class Record> std::string mismatch(const std::map<UUID, Record>& records) const {
        std::set<std::pair<std::int64_t, UUID>> walked;
        for (const auto& [id, record] : records)
            walked.insert({record.version, id});
        if (walked == entries) return "";
        for (const auto& entry : walked)
            if (!entries.contains(entry))
                return "record " + entry.second.string() + " at version " + std::to_string(entry.first) +
                       " missing from the version index";
        for (const auto& entry : entries)
            if (!walked.contains(entry))
                return "the version index holds " + entry.second.string() + " at version " +
                       std::to_string(entry.first) + ", which the records do not";
        return "";
    }

private:
    std::set<std::pair<std::int64_t, UUID>> entries;
};

} // namespace fb
