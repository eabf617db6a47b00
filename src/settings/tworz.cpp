#include "settings/tworz.h"

#include "common/helpers.h"
#include "console/error_report.h"
#include "console/okno.h"

namespace settings {
namespace {

constexpr int kNetUseWaitMs = 1000;
constexpr int kStructAttempts = 5;
constexpr std::string_view kStructAlias{"strukt"};
constexpr std::string_view kStructUnavailable{"Plik strukt.dbf niedostepny"};
// Every two-digit name is tried at most once; when none can be freed the creation goes on
// with the last and fails at its open, instead of searching for ever.
constexpr int kStructNames = 100;

// The fields of the structure table (one record per field of a table, never filled).
const std::vector<FieldDef>& structure_fields() {
  static const std::vector<FieldDef> fields{
      {"FIELD_NAME", 'C', 10, 0}, {"FIELD_TYPE", 'C', 1, 0},
      {"FIELD_LEN", 'N', 3, 0},   {"FIELD_DEC", 'N', 3, 0}};
  return fields;
}

std::string struct_name(int nn) { return "strukt" + common::STR2(nn); }

// The text up to the next comma, taken off the front of `rest` with the comma; all of it
// when there is no comma.
std::string_view take_item(std::string_view& rest, bool& had_comma) {
  const auto comma = rest.find(',');
  had_comma = comma != std::string_view::npos;
  const std::string_view item = rest.substr(0, comma);
  rest = had_comma ? rest.substr(comma + 1) : std::string_view{};
  return item;
}

// The number formed by the leading digits after leading blanks; 0 when there are none.
int number_of(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (n < 100000) n = n * 10 + (text[i] - '0');
  return n;
}

}  // namespace

std::vector<FieldDef> parse_field_list(std::string_view rest) {
  std::vector<FieldDef> fields;
  bool comma = false;
  while (!rest.empty()) {
    FieldDef f;
    f.name = std::string(take_item(rest, comma));
    const std::string type = common::trim(take_item(rest, comma));
    f.type = type.empty() ? ' ' : type[0];
    f.length = number_of(take_item(rest, comma));
    f.decimals = number_of(take_item(rest, comma));
    fields.push_back(std::move(f));
  }
  return fields;
}

bool NET_USE(console::Terminal& term, TableStore& store, std::string_view file,
             std::string_view nazwa, Sharing ex_use, int wait) {
  int attempts = 0;
  while (true) {
    if (store.use(file, nazwa, ex_use).code != platform::kSharingViolation) return true;
    term.wait_key(kNetUseWaitMs);
    ++attempts;
    if (wait != 0 && attempts >= wait) return false;
  }
}

bool TWORZ(platform::System& system, console::Terminal& term, TableStore& store,
           std::string_view definition, int number) {
  const console::Called called(store.run(), "TWORZ");
  platform::Files& files = system.files;
  const int caller_slot = store.current_slot();

  // A structure table name that is free, or whose leftover file can be deleted.
  int nn = number != 0 ? number : system.clock.now().second;
  for (int tries = 1; tries <= kStructNames; ++tries) {
    const std::string file = struct_name(nn) + ".dbf";
    if (!common::FILE_X(files, file)) break;
    if (store.in_use()) store.close();
    (void)files.remove(file);
    if (!common::FILE_X(files, file) || tries == kStructNames) break;
    nn = (nn + 1) % 100;
  }
  const std::string strukt = struct_name(nn);

  const auto comma = definition.find(',');
  const std::string_view table = definition.substr(0, comma);
  const std::string table_file = TableStore::file_name(table);
  if (common::FILE_X(files, table_file)) {
    if (store.in_use()) store.close();
    (void)files.remove(table_file);
  }
  const std::string_view rest =
      comma == std::string_view::npos ? std::string_view{} : definition.substr(comma + 1);

  // A spare slot; the last one when all are taken.
  for (int slot = kSpareSlotFirst; slot <= kSpareSlotLast; ++slot) {
    store.select(slot);
    if (!store.in_use()) break;
  }
  store.create(strukt, structure_fields());
  if (!NET_USE(term, store, strukt, kStructAlias, Sharing::Exclusive, kStructAttempts)) {
    console::OKNO(term, kStructUnavailable);
    store.select(caller_slot);
    return false;
  }
  const std::vector<FieldDef> fields = parse_field_list(rest);
  store.close();
  store.create(table, fields);
  (void)files.remove(TableStore::file_name(strukt));
  store.select(caller_slot);
  return true;
}

}  // namespace settings
