// The JSON forms of Plan, PaymentMethod and Settings: what the writers give, what the readers take back, and the
// complaints for what they refuse.
#include "records/catalogue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/args.hpp"

namespace {

using records::PaperWidth;
using records::PaymentMethod;
using records::Plan;
using records::Settings;

// Checks how three record types turn into JSON and back, mostly by parsing a literal text with
// parse_ok and handing the value to a type's from_json. Refused inputs sit in tables of Refusal
// pairs, and a loop compares error().key with the whole expected complaint while SCOPED_TRACE
// names the input that failed. Settings are also read with from_text, which starts from raw text
// and so covers malformed JSON as well. The last test goes through Args, which puts the command
// and key in front of a reader's complaint. The tests share no state and can run in any order.
Json parse_ok(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  // Dereferencing a failed result would be undefined, so a default Json is returned instead and
  // the test goes on after the failure that EXPECT_TRUE has recorded.
  return v ? *v : Json();
}

// Both pointers refer to string literals, which live as long as the program, so nothing here owns
// memory.
struct Refusal {
  const char* input;
  const char* complaint;
};

// Every optional holds a value, and sort_order, active and online differ from what a fresh Plan
// has (0, true, true). A reader or writer that dropped one of them would therefore yield an
// unequal plan instead of passing by luck.
Plan full_plan() {
  Plan p;
  p.id = "3f1c2d4e-0000-4000-8000-000000000001";
  p.name = "Day pass";
  p.duration_minutes = 1440;
  p.data_mb = 2048;
  p.max_devices = 3;
  p.down_kbps = 10000;
  p.up_kbps = 2000;
  p.price_minor = 15000;
  p.expires_in_hours = 72;
  p.sort_order = 4;
  p.active = false;
  p.online = false;
  return p;
}

// The comparison is on the dumped text, so member order and the explicit nulls both count. Leaving
// an absent value out, or moving a member, fails here even if the reader would still accept the
// result.
TEST(PlanJson, WritesEveryFieldInOrderWithNullForAbsentValues) {
  Plan p;
  p.name = "Hour";
  p.duration_minutes = 60;
  p.max_devices = 1;
  p.price_minor = 500;
  EXPECT_EQ(json::dump(p.to_json()),
            R"({"id":null,"name":"Hour","duration_minutes":60,"data_mb":null,"max_devices":1,"down_kbps":null,)"
            R"("up_kbps":null,"price_minor":500,"expires_in_hours":null,"sort_order":0,"active":true,"online":true})");
}

TEST(PlanJson, WrittenPlansReadBackTheSameFromObjectAndArrayForm) {
  // The second plan mixes absent optionals with values of 1, so null has to survive the trip as
  // absent and not turn into 0.
  for (const Plan& p : {full_plan(), Plan{std::nullopt, "Min", std::nullopt, 1, 1, std::nullopt, std::nullopt, 1,
                                          std::nullopt, 0, true, true}}) {
    SCOPED_TRACE(p.name);
    auto from_object = Plan::from_json(parse_ok(json::dump(p.to_json())));
    ASSERT_TRUE(from_object) << from_object.error().key;
    EXPECT_EQ(*from_object, p);

    // The array form has no keys, so the values must come out in the order from_json reads them by
    // position. This works only while Json keeps insertion order: sorted keys would put `active`
    // into slot 0, where the id belongs.
    const Json object = p.to_json();
    Json array = Json::array();
    for (const auto& [k, v] : object.items()) array.push_back(v);
    auto from_array = Plan::from_json(array);
    ASSERT_TRUE(from_array) << from_array.error().key;
    EXPECT_EQ(*from_array, p);
  }
}

TEST(PlanJson, AbsentSortOrderReadsZeroAndAbsentOnlineReadsOfferedOnline) {
  // The `extra` member shows that unknown keys are skipped, whatever type they hold.
  auto p = Plan::from_json(parse_ok(R"({"name":"A","max_devices":1,"price_minor":5,"active":true,"extra":[1,2]})"));
  ASSERT_TRUE(p) << p.error().key;
  EXPECT_EQ(p->sort_order, 0);
  EXPECT_TRUE(p->online);
  EXPECT_FALSE(p->id);
  EXPECT_FALSE(p->data_mb);

  // Eleven elements leave off just the last one, online. The 7 sits in slot ten and the false in
  // slot eleven, so reading them as sort_order and active shows that no value has shifted.
  auto eleven = Plan::from_json(parse_ok(R"([null,"A",60,null,2,null,null,100,null,7,false])"));
  ASSERT_TRUE(eleven) << eleven.error().key;
  EXPECT_TRUE(eleven->online);
  EXPECT_EQ(eleven->sort_order, 7);
  EXPECT_FALSE(eleven->active);

  // A written false must win over the default of true, which only an absent member may trigger.
  auto offline = Plan::from_json(parse_ok(R"({"name":"A","max_devices":1,"price_minor":5,"active":true,"online":false})"));
  ASSERT_TRUE(offline);
  EXPECT_FALSE(offline->online);
}

TEST(PlanJson, RefusalsNameTheFieldTheTypeOrTheExpectedSize) {
  // The first four rows each drop one required field. An absent online is fine but a null one is
  // not, since null counts as a value of the wrong type. Numbers are not converted: 1500.0 is
  // refused although it is whole, and so is "1500". 9223372036854775808 is 2^63, one above the
  // largest i64, so it is an integer with an invalid value rather than an invalid type. Arrays of
  // 10 and 13 elements lie just outside the accepted lengths of 11 and 12.
  const Refusal cases[] = {
      {R"({"max_devices":1,"price_minor":5,"active":true})", "missing field `name`"},
      {R"({"name":"A","price_minor":5,"active":true})", "missing field `max_devices`"},
      {R"({"name":"A","max_devices":1,"active":true})", "missing field `price_minor`"},
      {R"({"name":"A","max_devices":1,"price_minor":5})", "missing field `active`"},
      {R"({"name":"A","max_devices":1,"price_minor":5,"active":true,"online":null})",
       "invalid type: null, expected a boolean"},
      {R"({"name":"A","max_devices":1,"price_minor":1500.0,"active":true})",
       "invalid type: floating point `1500.0`, expected i64"},
      {R"({"name":"A","max_devices":1,"price_minor":"1500","active":true})",
       "invalid type: string \"1500\", expected i64"},
      {R"({"name":"A","max_devices":1,"price_minor":9223372036854775808,"active":true})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"A","max_devices":2.0,"price_minor":5,"active":true})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"name":null,"max_devices":1,"price_minor":5,"active":true})", "invalid type: null, expected a string"},
      {R"({"name":"A","max_devices":1,"price_minor":5,"active":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([null,"A",60])", "invalid length 3, expected struct Plan with 12 elements"},
      {R"([null,"A",60,null,2,null,null,100,null,7])", "invalid length 10, expected struct Plan with 12 elements"},
      {R"([null,"A",60,null,2,null,null,100,null,7,true,true,1])",
       "invalid length 13, expected struct Plan with 12 elements"},
      {"null", "invalid type: null, expected struct Plan"},
      {R"("plan")", "invalid type: string \"plan\", expected struct Plan"},
      {"42", "invalid type: integer `42`, expected struct Plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto p = Plan::from_json(parse_ok(c.input));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().key, c.complaint);
  }
}

TEST(PlanJson, ValuesTheStoreRefusesStillPassTheReader) {
  // The reader checks presence and type, not range, so 11 devices and a price of -5 come back
  // unchanged. A range check added to from_json would break this.
  auto p = Plan::from_json(parse_ok(R"({"name":"","max_devices":11,"price_minor":-5,"active":true})"));
  ASSERT_TRUE(p) << p.error().key;
  EXPECT_EQ(p->max_devices, 11);
  EXPECT_EQ(p->price_minor, -5);
}

TEST(PaymentMethodJson, WritesInOrderAndReadsBackTheSame) {
  PaymentMethod m{"card", "Card", "card", false, 3};
  EXPECT_EQ(json::dump(m.to_json()), R"({"id":"card","name":"Card","method_type":"card","active":false,"sort_order":3})");
  // The Json value goes straight back to the reader without passing through text, while the array
  // case below starts from text.
  auto back = PaymentMethod::from_json(m.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  auto from_array = PaymentMethod::from_json(parse_ok(R"(["card","Card","card",false,3])"));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, m);
}

TEST(PaymentMethodJson, SortOrderDefaultsAndTheOtherFieldsAreRequired) {
  // A null id reads as absent, whereas the table below refuses an id of 5.
  auto m = PaymentMethod::from_json(parse_ok(R"({"id":null,"name":"Bank","method_type":"card","active":true})"));
  ASSERT_TRUE(m) << m.error().key;
  EXPECT_EQ(m->sort_order, 0);
  EXPECT_FALSE(m->id);
  // sort_order is the last element, so it is the one an array may leave off. With three elements
  // active would be missing too, and the table below expects that to be refused.
  auto four = PaymentMethod::from_json(parse_ok(R"([null,"Bank","card",true])"));
  ASSERT_TRUE(four) << four.error().key;

  const Refusal cases[] = {
      {R"({"name":"Bank","active":true})", "missing field `method_type`"},
      {R"({"method_type":"card","active":true})", "missing field `name`"},
      {R"({"name":"Bank","method_type":"card"})", "missing field `active`"},
      {R"([null,"Bank","card"])", "invalid length 3, expected struct PaymentMethod with 5 elements"},
      {R"([null,"Bank","card",true,0,0])", "invalid length 6, expected struct PaymentMethod with 5 elements"},
      {R"({"id":5,"name":"Bank","method_type":"card","active":true})", "invalid type: integer `5`, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct PaymentMethod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = PaymentMethod::from_json(parse_ok(c.input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, c.complaint);
  }
}

constexpr const char* k_default_settings_text =
    "{\"venue_name\":\"\",\"accent\":\"cyan\",\"default_lang\":\"en\",\"code_letters\":3,\"network_name\":\"\","
    "\"currency_symbol\":\"\xE2\x82\xBA\",\"fraction_digits\":2,\"business_day_start_hour\":5,"
    "\"slip_paper_width\":\"mm58\",\"print_on_create\":false,\"print_on_sell\":false,\"online_sale_enabled\":false,"
    "\"online_currency\":\"\"}";

// Reading fills in what the input left out and writing emits every member, so even "{}" becomes a
// complete record once written.
TEST(SettingsJson, EmptyObjectAndEmptyArrayReadAsTheDefaultsAndWriteAllThirteenMembers) {
  for (const char* text : {"{}", "[]", " { } "}) {
    SCOPED_TRACE(text);
    auto s = Settings::from_text(text);
    ASSERT_TRUE(s) << s.error().key;
    EXPECT_EQ(*s, Settings::defaults());
    EXPECT_EQ(json::dump(s->to_json()), k_default_settings_text);
  }
}

TEST(SettingsJson, MissingMembersAndLeftOffElementsTakeTheirDefaultsOnly) {
  auto stored = Settings::from_text(R"({"venue_name":"Cafe","code_letters":4,"fraction_digits":3,"slip_paper_width":"mm80"})");
  ASSERT_TRUE(stored) << stored.error().key;
  EXPECT_EQ(stored->venue_name, "Cafe");
  EXPECT_EQ(stored->code_letters, 4);
  EXPECT_EQ(stored->fraction_digits, 3);
  EXPECT_EQ(stored->slip_paper_width, PaperWidth::mm80);
  EXPECT_FALSE(stored->online_sale_enabled);
  EXPECT_EQ(stored->online_currency, "");
  EXPECT_EQ(stored->accent, "cyan");

  // Four elements set the first four members by position and the rest keep their defaults. The 0
  // for code_letters stays 0: a given value is never swapped for the default of 3.
  auto partial_array = Settings::from_text(R"(["Cafe","emerald","tr",0])");
  ASSERT_TRUE(partial_array) << partial_array.error().key;
  EXPECT_EQ(partial_array->default_lang, "tr");
  EXPECT_EQ(partial_array->code_letters, 0);
  EXPECT_EQ(partial_array->fraction_digits, 2);

  // Start hour 30 and 255 code letters pass through reading and writing untouched, since limits
  // are applied by db::save_settings and not here. The quotes in the venue name must be escaped on
  // the way out and restored on the way in.
  Settings all;
  all.venue_name = "Bar \"Nord\"";
  all.code_letters = 255;
  all.fraction_digits = 0;
  all.business_day_start_hour = 30;
  all.slip_paper_width = PaperWidth::mm80;
  all.print_on_sell = true;
  all.online_sale_enabled = true;
  all.online_currency = "try";
  auto back = Settings::from_text(json::dump(all.to_json()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

TEST(SettingsJson, PaperWidthTakesTheExactWordOrAnObjectHoldingIt) {
  auto word = Settings::from_text(R"({"slip_paper_width":"mm80"})");
  // The object form names the variant as its single key, with null as the value.
  auto object = Settings::from_text(R"({"slip_paper_width":{"mm80":null}})");
  ASSERT_TRUE(word);
  ASSERT_TRUE(object);
  EXPECT_EQ(word->slip_paper_width, PaperWidth::mm80);
  EXPECT_EQ(*word, *object);
}

TEST(SettingsJson, ABadValueFailsTheWholeRecordInsteadOfFallingBackToItsDefault) {
  // Matching is case sensitive, and an empty word counts as an unknown variant, not as an absent
  // member.
  for (const char* word : {"MM80", "a4", ""}) {
    SCOPED_TRACE(word);
    auto s = Settings::from_json(Json{{"slip_paper_width", word}});
    ASSERT_FALSE(s);
    // rfind with position 0 can match only at the start of the text, so it returns 0 exactly when
    // the complaint begins with this prefix. The rest is searched for both names, which leaves the
    // wording between them open.
    EXPECT_EQ(s.error().key.rfind("unknown variant `" + std::string(word) + "`, expected ", 0), 0u) << s.error().key;
    EXPECT_NE(s.error().key.find("`mm58`"), std::string::npos);
    EXPECT_NE(s.error().key.find("`mm80`"), std::string::npos);
  }
  // 256 is the first value beyond a u8. Integers out of range give "invalid value", while 3.5
  // gives "invalid type". The 14-element array starts with a number where venue_name needs a
  // string, yet the complaint is about the length, so the length is reported ahead of any element.
  const Refusal cases[] = {
      {R"({"code_letters":256})", "invalid value: integer `256`, expected u8"},
      {R"({"code_letters":300})", "invalid value: integer `300`, expected u8"},
      {R"({"code_letters":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"code_letters":3.5})", "invalid type: floating point `3.5`, expected u8"},
      {R"({"venue_name":null})", "invalid type: null, expected a string"},
      {R"({"print_on_sell":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14])", "invalid length 14, expected struct Settings with 13 elements"},
      {"null", "invalid type: null, expected struct Settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto s = Settings::from_text(c.input);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().key, c.complaint);
  }
  // The two ends of the u8 range are both accepted.
  EXPECT_TRUE(Settings::from_text(R"({"code_letters":0})"));
  EXPECT_TRUE(Settings::from_text(R"({"code_letters":255})"));
}

// White space may surround the record, but a second value or stray text after it fails the whole
// read.
TEST(SettingsJson, StoredTextMustEndAfterTheRecord) {
  EXPECT_FALSE(Settings::from_text("{} x"));
  EXPECT_FALSE(Settings::from_text("{}{}"));
  EXPECT_FALSE(Settings::from_text("not json"));
  EXPECT_TRUE(Settings::from_text("\n\t{}\n"));
}

TEST(RecordArguments, AComplaintNamesTheKeyAndTheCommand) {
  records::Args args("wifi_plan_save", parse_ok(R"({"plan":{"max_devices":1,"price_minor":5,"active":true}})"));
  auto p = args.record<Plan>("plan");
  ASSERT_FALSE(p);
  // The reader's own complaint follows the prefix unchanged, so a caller sees both where the value
  // came from and what was wrong with it.
  EXPECT_EQ(p.error().key, "invalid args `plan` for command `wifi_plan_save`: missing field `name`");

  // A missing argument is an error even for Settings, although an empty object passed as the
  // argument would read as the defaults.
  records::Args none("wifi_settings_save", Json::object());
  auto s = none.record<Settings>("settings");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().key.find("wifi_settings_save"), std::string::npos);
  EXPECT_NE(s.error().key.find("settings"), std::string::npos);
}

}  // namespace
