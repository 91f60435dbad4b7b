// Results left in a work folder that no launcher returned: they go back to
// the folder they came from when it still holds the archive they came from
// (or none), and are kept beside W otherwise; never thrown away.

#include "launcher/unreturned_results.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "launcher/archive_folders.h"
#include "launcher/work_folder.h"
#include "support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::NamesIn;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// A launcher folder L with the user's archive, a work folder W whose
// dictionary came from that archive and gained a figure, and the home H
// that holds W.
class UnreturnedResults : public ::testing::Test {
 public:
  // Builds the scene every test starts from. The archive in L is packed from a throwaway folder
  // holding only old.orvfg, while W's dictheo holds old.orvfg plus new.orvfg, and W also holds
  // trad_dyn.pl. A return therefore shows as new.orvfg appearing in the archive. The record is
  // written last, naming L by path and identity and carrying the archive's fingerprint taken right
  // after packing, so the archive can later be told apart from a replaced one.
  void SetUp() override {
    const TempFolder source;
    WriteText(source / "old.orvfg", "old figure");
    PackFolder(source.Slash(), launcher_.Slash() + "dictheo.zip");
    fs::create_directories(work() + "dictheo");
    WriteText(work() + "dictheo/old.orvfg", "old figure");
    WriteText(work() + "dictheo/new.orvfg", "the session's figure");
    WriteText(work() + "trad_dyn.pl", "% the session's translations\n");
    record_ = {launcher_.Slash(), *platform::IdentityOf(launcher_.Slash()),           "boot",
               {10, 20},          {FingerprintOf(launcher_.Slash() + "dictheo.zip")}, true};
    WriteWorkFolderRecord(work(), record_);
  }

  // W is a fixed child of H, so every call names the same folder, and kept copies appear beside it
  // in H.
  [[nodiscard]] std::string work() const { return home_.Slash() + "orvane42/"; }

  // Unpacks L's current archive into a scratch folder that is removed on return, and gives the
  // names found there.
  std::set<std::string> ArchiveNames() {
    const TempFolder unpacked;
    UnpackArchive(launcher_.Slash() + "dictheo.zip", unpacked.Slash(), 0);
    return NamesIn(unpacked.Path());
  }

  // Kept copies are recognised only by the prefix orvane42.kept. inside H; what follows the prefix
  // is not checked.
  std::vector<std::string> KeptFolders() {
    std::vector<std::string> kept;
    for (const std::string& name : NamesIn(home_.Path())) {
      if (name.starts_with("orvane42.kept.")) kept.push_back(home_.Slash() + name);
    }
    return kept;
  }

  // A keep must leave exactly one copy and a note giving both the reason and the copy's displayed
  // path. The copy holds both figures, the translations and W's ready record, and afterwards W
  // holds no results.
  void ExpectKept(const std::string& note, const std::string& reason) {
    const std::vector<std::string> kept = KeptFolders();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_NE(note.find(reason), std::string::npos) << note;
    EXPECT_NE(note.find(platform::DisplayPath(kept.front())), std::string::npos)
        << "the note says where: " << note;
    EXPECT_EQ(NamesIn(kept.front() + "/dictheo"),
              (std::set<std::string>{"new.orvfg", "old.orvfg"}));
    EXPECT_EQ(ReadText(kept.front() + "/trad_dyn.pl"), "% the session's translations\n");
    EXPECT_TRUE(fs::exists(kept.front() + "/orvane-ready")) << "where they came from";
    EXPECT_FALSE(HoldsResults(work())) << "W holds nothing that is not kept";
  }

  TempFolder launcher_;
  TempFolder home_;
  WorkFolderRecord record_;
};

// Record pending and archive as packed: the note is empty, new.orvfg enters the archive, the
// translations land in L, no copy is made and the record stops saying pending.
TEST_F(UnreturnedResults, GoBackToTheirOwnFolder) {
  const std::string note = ReturnOrKeepResults(home_.Slash(), work(), ReadWorkFolderRecord(work()));
  EXPECT_EQ(note, "");
  EXPECT_EQ(ArchiveNames(), (std::set<std::string>{"new.orvfg", "old.orvfg"}));
  EXPECT_EQ(ReadText(launcher_ / "trad_dyn.pl"), "% the session's translations\n");
  EXPECT_TRUE(KeptFolders().empty());
  EXPECT_FALSE(ReadWorkFolderRecord(work()).record.results_pending) << "marked returned";
}

// With no archive left in L, the results still go back, as a new archive holding both figures.
TEST_F(UnreturnedResults, GoBackIntoANewArchiveWhenTheUsersWasMovedAway) {
  fs::remove(launcher_ / "dictheo.zip");
  EXPECT_EQ(ReturnOrKeepResults(home_.Slash(), work(), ReadWorkFolderRecord(work())), "");
  EXPECT_EQ(ArchiveNames(), (std::set<std::string>{"new.orvfg", "old.orvfg"}));
}

TEST_F(UnreturnedResults, AreKeptWhenTheyCannotGoBack) {
  struct Case {
    const char* label;
    void (*spoil)(UnreturnedResults&);
    const char* reason;
  };
  const Case cases[] = {
      {"the archive was replaced",
       [](UnreturnedResults& t) { WriteText(t.launcher_ / "dictheo.zip", "another archive"); },
       "was replaced while the application ran"},
      {"the folder is gone",
       [](UnreturnedResults& t) {
         t.record_.launcher_folder = t.home_.Slash() + "gone/";
         WriteWorkFolderRecord(t.work(), t.record_);
       },
       "the folder is gone"},
      {"another folder under the same name",
       [](UnreturnedResults& t) {
         // Flipping the lowest bit keeps L's path valid but makes the recorded identity differ
         // from the folder found there.
         t.record_.launcher_identity.index ^= 1;
         WriteWorkFolderRecord(t.work(), t.record_);
       },
       "replaced by another"},
      {"a damaged record",
       [](UnreturnedResults& t) { WriteText(t.work() + "orvane-ready", "orvane work folder 2\n"); },
       "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case reruns SetUp so it spoils an intact scene, and the archive is read after spoiling
    // so that the replaced-archive case compares against its own content.
    SetUp();
    const std::string archive_before = ReadText(launcher_ / "dictheo.zip");
    c.spoil(*this);
    const std::string archive = ReadText(launcher_ / "dictheo.zip");
    const std::string note =
        ReturnOrKeepResults(home_.Slash(), work(), ReadWorkFolderRecord(work()));
    ExpectKept(note, c.reason);
    EXPECT_EQ(ReadText(launcher_ / "dictheo.zip"), archive) << "the user's archive stays";
    // Copies and W are removed so that the next SetUp starts from nothing and ExpectKept's count
    // of exactly one copy holds.
    for (const std::string& kept : KeptFolders()) fs::remove_all(kept);
    fs::remove_all(work());
  }
}

// An absent record means results may be left alone. A damaged or pending one means they may be
// unreturned. A whole record with results_pending left at its default lets them go.
TEST(ResultsMayBeUnreturned, OnlyARecordThatSaysReturnedLetsThemGo) {
  RecordReading absent;
  RecordReading damaged{RecordReading::State::kDamaged, {}};
  RecordReading pending{RecordReading::State::kWhole, {}};
  pending.record.results_pending = true;
  RecordReading returned{RecordReading::State::kWhole, {}};
  EXPECT_FALSE(ResultsMayBeUnreturned(absent)) << "no set-up completed: no application ran";
  EXPECT_TRUE(ResultsMayBeUnreturned(damaged));
  EXPECT_TRUE(ResultsMayBeUnreturned(pending));
  EXPECT_FALSE(ResultsMayBeUnreturned(returned));
}

}  // namespace
}  // namespace orvane
