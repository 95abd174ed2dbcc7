#include <panel-platform/structlog/fields.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace platform::structlog {

OwnedFields::OwnedFields(std::initializer_list<CallField> list) {
  reserve(list.size(), 0);
  for (const Field& field : list) add(field);
}

OwnedFields::OwnedFields(Fields fields) {
  add(fields);
}

OwnedFields::OwnedFields(const OwnedFields& other)
    : fields_(other.fields_), places_(other.places_), text_(other.text_) {
  repoint();
}

// A vector's move keeps its buffer, so the views stay good; `other` is left empty.
OwnedFields::OwnedFields(OwnedFields&& other) noexcept
    : fields_(std::exchange(other.fields_, {})),
      places_(std::exchange(other.places_, {})),
      text_(std::exchange(other.text_, {})) {}

OwnedFields& OwnedFields::operator=(const OwnedFields& other) {
  if (this != &other) {
    OwnedFields copy(other);
    *this = std::move(copy);
  }
  return *this;
}

OwnedFields& OwnedFields::operator=(OwnedFields&& other) noexcept {
  if (this != &other) {
    fields_ = std::exchange(other.fields_, {});
    places_ = std::exchange(other.places_, {});
    text_ = std::exchange(other.text_, {});
  }
  return *this;
}

OwnedFields& OwnedFields::add(Fields fields) {
  // All or nothing: the fields added so far go again if a later one fails. Room for all of them
  // first, so that `fields` stays good when it views this object's own fields.
  const std::size_t count = fields_.size();
  const std::size_t bytes = text_.size();
  if (fields_.capacity() - count < fields.size()) {
    const std::less<const Field*> before;
    if (!fields.empty() && !before(&fields[0], begin()) && before(&fields[0], end())) {
      // Its own fields, which the reservation moves: added from a copy.
      const OwnedFields copy(fields);
      return add(Fields(copy));
    }
    reserve(count + fields.size(), 0);
  }
  try {
    for (const Field& field : fields) add(field);
  } catch (...) {
    fields_.resize(count);
    places_.resize(count);
    text_.resize(bytes);
    throw;
  }
  return *this;
}

OwnedFields& OwnedFields::add(const Field& field) {
  // What can throw comes first, and `field` may view this object's own texts, so nothing here
  // changes until the new texts are in place.
  std::string formatted;
  std::string_view text;
  bool isText = false;
  switch (field.value.kind()) {
    case Value::Kind::Text:
      text = field.value.asText();
      isText = true;
      break;
    case Value::Kind::Formatted:
      // It may refer to the caller's object: keep its text.
      field.value.appendText(formatted);
      text = formatted;
      isText = true;
      break;
    default:
      break;
  }
  if (fields_.size() == fields_.capacity())
    fields_.reserve(std::max<std::size_t>(4, 2 * fields_.size()));
  if (places_.size() == places_.capacity()) places_.reserve(fields_.capacity());

  const std::size_t nameAt = text_.size();
  const std::size_t textAt = nameAt + field.name.size();
  const std::size_t end = textAt + text.size();
  if (end > text_.capacity()) {
    // Grown in a buffer of its own, copied from the old one, which stays until the copy is done.
    std::vector<char> grown;
    grown.reserve(std::max(end, 2 * text_.capacity()));
    grown.resize(end);
    if (nameAt != 0) std::memcpy(grown.data(), text_.data(), nameAt);
    if (!field.name.empty())
      std::memcpy(grown.data() + nameAt, field.name.data(), field.name.size());
    if (!text.empty()) std::memcpy(grown.data() + textAt, text.data(), text.size());
    text_.swap(grown);
    repoint();
  } else {
    // No reallocation: the old bytes (which `field` may view) stay where they are.
    text_.resize(end);
    if (!field.name.empty())
      std::memcpy(text_.data() + nameAt, field.name.data(), field.name.size());
    if (!text.empty()) std::memcpy(text_.data() + textAt, text.data(), text.size());
  }
  const std::string_view name(text_.data() + nameAt, field.name.size());
  if (isText) {
    fields_.push_back(Field(name, Value(std::string_view(text_.data() + textAt, text.size()))));
    places_.push_back({nameAt, textAt});
  } else {
    fields_.push_back(Field(name, field.value));
    places_.push_back({nameAt, kNoText});
  }
  return *this;
}

void OwnedFields::clear() noexcept {
  fields_.clear();
  places_.clear();
  text_.clear();
}

void OwnedFields::reserve(std::size_t fields, std::size_t textBytes) {
  fields_.reserve(fields);
  places_.reserve(fields);
  if (textBytes > text_.capacity()) {
    std::vector<char> grown;
    grown.reserve(textBytes);
    grown.assign(text_.begin(), text_.end());
    text_.swap(grown);
    repoint();
  }
}

void OwnedFields::repoint() noexcept {
  const char* base = text_.data();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    Field& field = fields_[i];
    field.name = std::string_view(base + places_[i].name, field.name.size());
    if (places_[i].text != kNoText) {
      const std::string_view text(base + places_[i].text, field.value.asText().size());
      field.value = Value(text);
    }
  }
}

}  // namespace platform::structlog
