/*
 * Keeps the notebook in memory under one mutex and writes the complete list out after a change.
 * load_notes_store reads the file, evens out order numbers and creation times and builds the
 * store. Changing methods take the lock, edit the list and save before letting go, and the notes
 * they return are copies, so callers hold nothing that points into the list. Position in the list
 * and note order are separate things: sort_index decides the order, and notes_sorted sorts a copy.
 */
#include "core/notes/notes_store.hpp"

#include <algorithm>
#include <unordered_map>

#include "common/util/atomic_file.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Texts stay well-formed UTF-8 so that notes.json always reads back whole.
std::string clean(std::string text) {
  std::string fixed = util::lossy_utf8(text);
  return fixed == text ? std::move(text) : fixed;
}

template <class Pred>
std::vector<Note>::iterator first_where(std::vector<Note>& list, Pred pred) {
  // The iterator points into the live list, so it is good only under the lock and until the list
  // changes.
  return std::find_if(list.begin(), list.end(), pred);
}

}  // namespace

void sort_into_note_order(std::vector<Note>& notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    if (a.sort_index != b.sort_index) return a.sort_index < b.sort_index;
    return a.created_at < b.created_at;
  });
}

NotesStore::NotesStore(fs::path file_path, std::vector<Note> notes)
    : file_path_(std::move(file_path)), note_list_(std::move(notes)) {}

std::vector<Note> NotesStore::notes_sorted() const {
  std::vector<Note> copy;
  {
    // The lock covers just the copying; sorting works on the private copy and leaves the stored
    // list as it was.
    std::lock_guard lock(mutex_);
    copy = note_list_;
  }
  sort_into_note_order(copy);
  return copy;
}

Note NotesStore::add_note(const NoteDraft& draft) {
  std::optional<std::string> message_id;
  // Stored message ids have been through clean, so the draft's id must be cleaned before it is
  // compared, or the earlier note could be missed.
  if (draft.source_message_id) message_id = clean(*draft.source_message_id);
  // Held from the lookup to the save, so two calls for the same message cannot both add a note.
  std::lock_guard lock(mutex_);
  if (message_id) {
    auto it = first_where(note_list_, [&](const Note& n) { return n.source_message_id == message_id; });
    if (it != note_list_.end()) return *it;
  }
  std::int64_t sort_index = 0;
  if (!note_list_.empty()) {
    auto top = std::max_element(note_list_.begin(), note_list_.end(),
                                [](const Note& a, const Note& b) { return a.sort_index < b.sort_index; });
    // One past the highest index, not the number of notes, because removals leave gaps: with 0, 1
    // and 5 the new note gets 6, while the count of 3 would put it before the last one.
    sort_index = top->sort_index + 1;
  }
  Note note;
  note.id = util::new_uuid_v4();
  note.title = clean(draft.title);
  note.content = clean(draft.content);
  // Set at creation; later edits through update_note_content leave it alone.
  note.original_content = note.content;
  note.color = clean(draft.color);
  note.sort_index = sort_index;
  note.source = clean(draft.source);
  note.source_name = clean(draft.source_name);
  note.source_message_id = std::move(message_id);
  note.created_at = util::now_millis();
  note_list_.push_back(note);
  save_notes_file();
  return note;
}

std::optional<Note> NotesStore::update_note_content(std::string_view id, std::string title, std::string content,
                                                    std::optional<std::string> color) {
  std::lock_guard lock(mutex_);
  auto it = first_where(note_list_, [&](const Note& n) { return n.id == id; });
  // An unknown id changes nothing, so nothing is saved.
  if (it == note_list_.end()) return std::nullopt;
  it->title = clean(std::move(title));
  it->content = clean(std::move(content));
  if (color) it->color = clean(std::move(*color));
  save_notes_file();
  return *it;
}

std::optional<Note> NotesStore::change_note_color(std::string_view id, std::string color) {
  std::lock_guard lock(mutex_);
  auto it = first_where(note_list_, [&](const Note& n) { return n.id == id; });
  if (it == note_list_.end()) return std::nullopt;
  it->color = clean(std::move(color));
  save_notes_file();
  return *it;
}

std::optional<Note> NotesStore::remove_note(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = first_where(note_list_, [&](const Note& n) { return n.id == id; });
  if (it == note_list_.end()) return std::nullopt;
  // Taken out before the erase, which moves the later notes down over this place.
  Note removed = std::move(*it);
  note_list_.erase(it);
  save_notes_file();
  return removed;
}

std::optional<Note> NotesStore::remove_note_by_source_message(std::string_view message_id) {
  std::lock_guard lock(mutex_);
  // A note without a source message never matches, not even an empty id. If a loaded or imported
  // list holds several notes for one message, the first in the list goes.
  auto it =
      first_where(note_list_, [&](const Note& n) { return n.source_message_id && *n.source_message_id == message_id; });
  if (it == note_list_.end()) return std::nullopt;
  Note removed = std::move(*it);
  note_list_.erase(it);
  save_notes_file();
  return removed;
}

void NotesStore::reorder_notes_in_store(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  // The list is empty from here until it is rebuilt at the end; the lock keeps others from seeing
  // that.
  std::vector<Note> old = std::move(note_list_);
  sort_into_note_order(old);

  // Positions of each id in the sorted list, first first; a position is
  // consumed when its note moves, so a repeated id takes nothing.
  std::unordered_map<std::string_view, std::vector<std::size_t>> positions;
  // Runs backwards so that back() is the lowest position: for the ids a, b, a the entry of a holds
  // 2 and then 0.
  for (std::size_t i = old.size(); i-- > 0;) positions[old[i].id].push_back(i);

  std::vector<bool> moved(old.size(), false);
  std::vector<Note> reordered;
  reordered.reserve(old.size());
  for (const std::string& id : ids) {
    auto found = positions.find(id);
    if (found == positions.end() || found->second.empty()) continue;
    std::size_t at = found->second.back();
    found->second.pop_back();
    moved[at] = true;
    reordered.push_back(std::move(old[at]));
  }
  // Appends the notes not named. With a, b, c, d in the notebook and c, x, a asked for, x is
  // unknown and skipped, c and a go first, and b and d follow here.
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (!moved[i]) reordered.push_back(std::move(old[i]));
  }
  for (std::size_t i = 0; i < reordered.size(); ++i) reordered[i].sort_index = static_cast<std::int64_t>(i);

  note_list_ = std::move(reordered);
  save_notes_file();
}

// Writes the notes in list order, which need not be note order; loading sorts them again. The
// caller must hold the lock. Of the callers, replace_notes alone passes the result on.
bool NotesStore::save_notes_file() const {
  std::string text;
  text.reserve(128);
  write_note_list(note_list_, text);
  return util::write_file_atomic(file_path_, text).has_value();
}

std::unique_ptr<NotesStore> load_notes_store(const fs::path& file_path) {
  constexpr std::string_view kStartsEmpty = "以空笔记本启动";
  std::vector<Note> notes;
  if (auto text = util::read_whole_file(file_path); !text) {
    // A missing file is an ordinary first start and is not set aside; other read errors are.
    if (!text.error().missing) util::set_aside_unreadable(file_path, text.error().message, kStartsEmpty);
  } else if (auto list = read_note_list(*text); !list) {
    util::set_aside_unreadable(file_path, list.error().message, kStartsEmpty);
  } else {
    notes = std::move(*list);
  }

  // Sorting comes before renumbering, so indexes 0, 0, 7 become 0, 1, 2 without changing the
  // order. A note with no creation time is sorted as time 0, ahead of others with the same index,
  // and gets its time afterwards.
  sort_into_note_order(notes);
  bool changed = false;
  const std::int64_t now = util::now_millis();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].sort_index != static_cast<std::int64_t>(i)) {
      notes[i].sort_index = static_cast<std::int64_t>(i);
      changed = true;
    }
    if (notes[i].created_at == 0) {
      notes[i].created_at = now;
      changed = true;
    }
  }

  auto store = std::make_unique<NotesStore>(file_path, std::move(notes));
  if (changed) {
    // The store has not been handed out yet; the lock is taken because save_notes_file expects it.
    std::lock_guard lock(store->mutex_);
    store->save_notes_file();
  }
  return store;
}

bool NotesStore::replace_notes(std::vector<Note> notes) {
  std::lock_guard lock(mutex_);
  // Taken as given, with no cleaning, sorting or renumbering. The list in memory is replaced even
  // when the save then fails and false is returned.
  note_list_ = std::move(notes);
  return save_notes_file();
}

}  // namespace corvane
