#include "app/main_form.h"

#include <signal.h>

#include <QTest>
#include <QtWidgets>

#include "app/signal_watcher.h"
#include "settings/persisted_controls.h"
#include "sources/dundee_pdus.h"
#include "support/job_fixture.h"
#include "support/secure_server.h"

namespace skyreel {
namespace {

using namespace testing;
using namespace test;

constexpr const char* kFirstChart = "/data/swp_0000_anal.gif";
constexpr const char* kVersionLine = "Skyreel - V" SKYREEL_VERSION;

/// Counts the widgets that are painted.
struct TPaints : QObject {
  TPaints() { qApp->installEventFilter(this); }
  bool eventFilter(QObject* object, QEvent* event) override {
    Count += object->isWidgetType() && event->type() == QEvent::Paint;
    return false;
  }
  int Count = 0;
};

/// The real form with a temporary home. All HTTP servers are Server, which has every path. "Weather data"
/// asks for eight charts, which have two names.
class MainFormTest : public testing::Test {
 protected:
  MainFormTest() {
    qputenv("HOME", Folder.Path().c_str());
    Folder.Write("Skyreel.conf", Profile);
    for (const TSource& source : Sources())
      for (const TServerSetting& server : source.Servers)
        if (!server.Ftp) Store(server.Name, Server.Url(""));
    Store("MSLPsources", "\"New Zealand\"");
    Store("BackDays", "1");
    Server.Answer("*", Picture(2'000), {"Last-Modified: Thu, 10 Nov 2005 06:30:00 GMT"});
  }

  void Open(const TWords& arguments = {}, bool headless = false) {
    Shut();
    store_ = std::make_unique<TRegistryStore>(Folder / "Skyreel.conf");
    const auto keep = [](TWords& lines) { return [&](const std::string& line) { lines.push_back(line); }; };
    form_ = std::make_unique<TFormMain>(
        TFormEnvironment{*store_, "/opt/skyreel/Skyreel", Folder / "App Paths.conf", ProgramFolder,
                         JournalFile, TSourceFolders{{}, Folder / "sources"}, arguments, headless, &Clock,
                         [this] { ++Bells; }, keep(Output), keep(Errors), keep(Documents), 0ms});
    form_->show();
  }
  void Shut() { form_.reset(), store_.reset(); }
  template <typename T = QWidget>
  T& Get(const char* name) const {
    return *form_->findChild<T*>(name);
  }
  std::string Text(const char* button) const { return Get<QPushButton>(button).text().toStdString(); }
  void Press(const char* button) const { Get<QPushButton>(button).click(); }
  /// What the preview says that this button opens.
  std::string Preview(const QString& button) const {
    Get<QPushButton>(qPrintable(button)).click();
    const auto& dialog = Get<QDialog>("PlanDialog");
    const auto& plan = *dialog.findChild<QLabel*>();
    EXPECT_TRUE(QTest::qWaitFor([&] { return plan.text().contains("free"); }));
    const std::string text = plan.text().toStdString();
    delete &dialog;
    return text;
  }
  void PressControl(int key) const {
    for (QShortcut* shortcut : form_->findChildren<QShortcut*>())
      if (shortcut->key() == QKeySequence(Qt::CTRL | key)) emit shortcut->activated();
    for (QAction* action : {&Get<QAction>("MenuItemRun"), &Get<QAction>("MenuItemExit")})
      if (action->shortcut() == QKeySequence(Qt::CTRL | key)) action->trigger();
  }
  const TWords& Lines() const { return form_->Log().Lines(); }
  std::string Phase() const { return Get("StatusBar").findChild<QLabel*>()->text().toStdString(); }
  auto& Page(int tab) const { return static_cast<TSourcePage&>(*Get<QTabWidget>("PageControl").widget(tab)); }
  void UntilClosed() const {
    ASSERT_TRUE(QTest::qWaitFor([this] { return form_->isHidden(); }, 20'000));
  }
  /// Runs `action` in the form's thread, inside the job's wait.
  static void InTheWait(const std::function<void()>& action) {
    QMetaObject::invokeMethod(qApp, action, Qt::BlockingQueuedConnection);
  }
  std::string File(const char* name) const { return ReadWholeFile(Folder / name); }
  void Store(const char* name, const std::string& value) const {
    TRegistryStore(Folder / "Skyreel.conf").WriteString(name, QString::fromStdString(value));
  }

  TTempFolder Folder;
  /// What a first start stores.
  const std::string Profile = ReplaceAll(ReadWholeFile(SKYREEL_FIRST_PROFILE), "~", Folder.Path().c_str());
  THttpServer Server;
  TFakeClock Clock{TDateTime::FromDate(2005, 11, 10, 12, 0)};
  std::filesystem::path ProgramFolder = Folder.Path();
  const std::filesystem::path JournalFile = Folder / "state/Journal.sqlite";
  int Bells = 0;
  TWords Output, Errors, Documents;
  std::unique_ptr<TRegistryStore> store_;
  std::unique_ptr<TFormMain> form_;
};

// --- The window and its settings -----------------------------------------------------------------------

TEST_F(MainFormTest, ShowsItsTabsAndObeysItsKeys) {
  RegisterAppPath(Folder / "App Paths.conf", Folder.Write("Orbiscope", "no program"));
  Open();
  auto& tabs = Get<QTabWidget>("PageControl");
  std::string captions, seen;  // those hidden in brackets
  for (int i = 0; i < tabs.count(); ++i) {
    const std::string text = tabs.tabText(i).toStdString() + (Page(i).RunButton().isEnabled() ? "" : " off");
    captions += tabs.isTabVisible(i) ? text + ", " : "(" + text + "), ";
    Page(i).Measure();
    EXPECT_TRUE(Page(i).minimumSizeHint().width() <= 900 && Page(i).minimumSizeHint().height() <= 360);
  }
  EXPECT_EQ(captions,
            "Live, Weather data, Archive Direct, Dundee, Eumetsat, (GMS-5), GOES, (GSFC off), (MSFC), "
            "(Nottingham), (PDUS), (RSS Archive off), (Ulm), ");
  EXPECT_FALSE(Get<QTabWidget>("PageControlDundee").isTabVisible(0));
  EXPECT_TRUE(Get("ButtonAnalysePDUS").isHidden() && Get("CheckBoxMSFCUseWinInet").isHidden());
  EXPECT_EQ(form_->windowTitle(), "Quenmoor's Skyreel - automated Web file retriever - V" SKYREEL_VERSION);
  EXPECT_EQ(form_->windowIconText(), "Skyreel - from Quenmoor");
  for (const int key : {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_PageDown}) {
    PressControl(key);
    seen += tabs.tabText(tabs.currentIndex()).toStdString() + ", ";
  }
  EXPECT_EQ(seen, "GOES, Eumetsat, GOES, Live, ");
  // With no tab shown the page keys end and the Run key does nothing.
  const QList<QAction*> menu = Get<QMenu>("MenuSources").actions();
  menu.last()->trigger();
  for (const int key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_R}) PressControl(key);
  EXPECT_TRUE(Get("LabelNoSource").isVisible());
  menu[menu.size() - 2]->trigger();
  EXPECT_TRUE(tabs.isVisible() && tabs.isTabVisible(12) && tabs.currentIndex() == 0);
  Get<QAction>("MenuItemRunOrbiscope").trigger();
  EXPECT_THAT(form_->findChild<QMessageBox*>()->text().toStdString(), HasSubstr("Orbiscope"));
}

TEST_F(MainFormTest, TabReachesEveryControlInOrderAndComboBoxesHaveNames) {
  Open();
  const QWidget& tabs = Get("PageControl");
  std::vector<QWidget*> chain;
  for (QWidget* next = tabs.nextInFocusChain(); next != &tabs; next = next->nextInFocusChain())
    if (next->focusPolicy() != Qt::NoFocus) chain.push_back(next);
  for (QWidget* control : form_->findChildren<QWidget*>())
    EXPECT_TRUE(control == &tabs || control->focusPolicy() == Qt::NoFocus ||
                control->window() != form_.get() || std::ranges::count(chain, control) == 1)
        << control->objectName().toStdString();
  const auto inside = [&](const QWidget* control) { return tabs.isAncestorOf(control); };
  EXPECT_TRUE(std::ranges::is_partitioned(chain, inside));
  EXPECT_EQ(*std::ranges::find_if_not(chain, inside), &Get("LowerTabs"));
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(&Get("ComboBoxNotify"));
  EXPECT_EQ(combo->text(QAccessible::Name) + combo->text(QAccessible::Value), "Warning bellNone");
}

TEST_F(MainFormTest, StoresEverySettingAndShowsItAgain) {
  std::filesystem::remove(Folder / "Skyreel.conf");
  Open();
  Shut();
  EXPECT_EQ(File("Skyreel.conf"), Profile);
  const auto shown = [this] {
    QString text = Get<QLineEdit>("EditRSSpassword").text();
    for (const char* list : {"CheckListBoxEuArSectors", "CheckListBoxEuArProducts", "CheckListBoxSectors"})
      text += "|" + Get<TCheckListBox>(list).CheckedText();
    for (const char* time : {"TimePickerGoesE", "TimePickerGoesW"})
      text += Get<QTimeEdit>(time).time().toString("|hh:mm");
    for (const char* combo : {"ComboBoxRssLastVisible", "ComboBoxEuDAmet7interval", "ComboBoxNotify"})
      text += "|" + Get<QComboBox>(combo).currentText();
    const auto& tabs = Get<QTabWidget>("PageControl");
    text += "|" + tabs.tabText(tabs.currentIndex());
    return text.toStdString() + (tabs.isTabVisible(3) ? "" : "|no Dundee");
  };
  Open();
  EXPECT_EQ(shown(), "password|D1,D2,D3||D1,D2,D3|17:32|17:30|2330|30 mins|None|Live");
  Get<QLineEdit>("EditRSSpassword").setText("ZP secret");
  Get<TCheckListBox>("CheckListBoxEuArSectors").SetCheckedText("c2d,HTOT,gone");
  Get<TCheckListBox>("CheckListBoxSectors").SetCheckedText("");
  Get<QTimeEdit>("TimePickerGoesE").setTime(QTime(5, 7));
  Get<QMenu>("MenuSources").actions()[3]->trigger();
  Get<QTabWidget>("PageControl").setCurrentIndex(6);
  form_->close();
  Shut();
  EXPECT_THAT(File("Skyreel.conf"), Not(HasSubstr("secret"))) << "hidden from a chance look";
  Store("GoesWslot", "25:99");
  Open();
  EXPECT_EQ(shown(), "ZP secret|C2D,HTOT|||05:07|17:30|2330|30 mins|None|GOES|no Dundee");
}

TEST_F(MainFormTest, TakesRightServersAndFoldersOnly) {
  Store("ServerNewZealand", "ftp://x y");
  Store("HostOverrides", "h=a:0");
  Store("LastTab", "Weather data");
  Open();
  Get<QCheckBox>("CheckBoxUseProxy").setChecked(true);
  Get<QLineEdit>("EditProxy").setText("127.0.0.1");
  Get<QLineEdit>("EditProxyPort").setText(QString::number(Server.Port()));
  PressControl(Qt::Key_R);
  EXPECT_EQ(Server.Paths().at(0), std::string("http://www.metservice.co.nz") + kFirstChart);
  EXPECT_THAT(Lines()[0], StartsWith("The setting HostOverrides is not used for \"h=a:0\""));
  EXPECT_THAT(Lines()[1], StartsWith("New Zealand weather service: the server in the settings is not used"));
  Get<QAction>("MenuItemServers").trigger();
  auto& dialog = Get<QDialog>("ServersDialog");
  auto& buttons = *dialog.findChild<QDialogButtonBox*>();
  auto& edit = Get<QLineEdit>("ServerNewZealand");
  EXPECT_TRUE(buttons.button(QDialogButtonBox::Ok)->isDefault());
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    buttons.buttons().last()->click();
    dialog.findChildren<QMessageBox*>().last()->button(answer)->click();
    EXPECT_EQ(edit.text().isEmpty(), answer == QMessageBox::Yes);
  }
  for (const char* text : {"http://", "http://h:80:81", "http://u@h", "https://a:b", "ftp://a", "http://a:0",
                           "http://a:65536", " https://n.z:65535/ ", " n.z:65535/ "}) {
    edit.setText(text);
    EXPECT_TRUE(*text != ' ' || Get("LabelProblem").isHidden()) << "the field is corrected";
    dialog.accept();
    EXPECT_EQ(dialog.isHidden(), *text == ' ') << text;
  }
  PressControl(Qt::Key_R);
  EXPECT_THAT(Server.Paths().back(), StartsWith("http://n.z:65535/data"));

  QLineEdit& folder = Page(1).OutputPathEdit();
  folder.clear();
  EXPECT_EQ(folder.text(), "");
  for (const char* key : {"/", "a", "b"}) folder.insert(key);
  EXPECT_EQ(folder.text(), "/ab/") << "the cursor stays before the separator";
  for (const int key : {Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Delete})
    QTest::keyClick(&folder, Qt::Key(key));
  EXPECT_EQ(folder.text(), "/a/");
  QString undone;
  for (int i = 0; i < 3; ++i) folder.undo(), undone += folder.text() + " ";
  EXPECT_EQ(undone, "/ab/ /a/  ");
  for (int i = 0; i < 3; ++i) folder.redo();
  EXPECT_EQ(folder.text(), "/a/");
  folder.setText("~/none/yet");
  EXPECT_EQ(Page(1).OutputPath(), Folder.Path().string() + "/none/yet/");
  Press("ButtonBrowseBracknell");
  EXPECT_EQ(form_->findChild<QFileDialog*>()->directory().path().toStdString(), Folder.Path());
  emit form_->findChild<QFileDialog*>()->fileSelected("/var/tmp");
  EXPECT_EQ(folder.text(), "/var/tmp/");
  folder.undo();
  EXPECT_EQ(folder.text(), "~/none/yet/");
}

// --- Jobs ----------------------------------------------------------------------------------------------

TEST_F(MainFormTest, EachPageAsksForWhatItShows) {
  const TFtpServer data(true,
                        ">220 hi|USER username>331 pw|PASS password>230 in|TYPE I>200 ok|open|RETR /M5/"
                        "FES_2005-11-09_1200_M5_VISSN.GIF>150 (20000 bytes)|data:<x>|>226 done|QUIT>221 bye",
                        {{"x", std::string(20'000, 'x')}});
  const TFtpServer msfc(true, ">220 hi|USER anonymous>331 pw|*>230 in|TYPE I>200 ok|QUIT>221 bye");
  Store("ServerEuDA", data.Address());
  Store("ServerMSFC", msfc.Address());
  Folder.Write("EuArchive.txt", "C1D_00,M1_00");
  Folder.Write("EuDAFiles.txt", "FES_2005-11-09_1200_M5_VISSN.GIF");
  Server.Answer("/abin/filesorder?s=Date", PdusOrderPage(PdusOffers(Clock.Now)));
  Open();
  int most = 0;
  std::string previews;
  QObject::connect(&Get<QProgressBar>("ProgressBar"), &QProgressBar::valueChanged,
                   [&](int value) { most = std::max(most, value); });
  Get<TpstRadioGroup>("RadioGroupGsfcInterval").SetItemIndex(3);
  for (int i = 1; i < 13; ++i) {
    Get<QMenu>("MenuSources").actions()[i]->setChecked(true);
    for (auto* list : Page(i).findChildren<TCheckListBox*>())
      list->SetCheckedText('"' + list->item(0)->text() + '"');
    for (auto* box : Page(i).findChildren<QCheckBox*>()) box->setChecked(true);
    for (auto* combo : Page(i).findChildren<QComboBox*>()) combo->setCurrentIndex(1);
    for (auto* picker : Page(i).findChildren<QTimeEdit*>()) picker->setTime(QTime(5, 7));
    QPushButton& run = Page(i).RunButton();
    if (!Page(i).Source().Servers.empty()) {
      const std::string text = Preview(run.objectName().replace("Run", "Preview"));
      previews +=
          text.substr(0, text.find(". ")) + (text.find("asked first") != text.npos ? ", a list; " : "; ");
    }
    run.click();
  }
  EXPECT_EQ(previews,
            "4 wanted if new; 1 wanted; 2 wanted; 10 wanted; No file is planned yet; "
            "No file is planned yet, a list; ");
  std::string asked;
  for (const std::string& request : Server.Requests()) {
    const std::string path = request.substr(0, request.find('&'));
    if (path.starts_with("GET ")) asked += path.substr(path.find_last_of("/=") + 1) + " ";
  }
  EXPECT_EQ(asked,
            "IDX0032.20051110.gif IDX0033.20051110.gif "
            "SDDI-20051110-0000-BNW-08-VIS006-01-600.jpg SDDI-20051110-0000-RGB-08-AIR-01-1237.jpg "
            "0511092345G13I01.tif 0511100245G13I01.tif 0511100545G13I01.tif 0511100845G13I01.tif "
            "0511100507G13I01.tif 0511100507G13I04.tif 0511100507G13I03.tif 0511100507G15I01.tif "
            "0511100507G15I04.tif 0511100507G15I03.tif Date PDUS0511100000FI PDUS0511100030EI "
            "PDUS0511100000DI PDUS0511100000CI PDUS0511100000BI PDUS0511100000AI ");
  EXPECT_EQ(most, 100) << "of the data file";
  EXPECT_THAT(Server.Lines(), Contains("Authorization: Basic dXNlcm5hbWU6cGFzc3dvcmQ="));
}

TEST_F(MainFormTest, ARunFetchesAndPutsTheFormBackAndIsReported) {
  Open();
  Get<QLineEdit>("EditEuDAPassword").clear();
  Press("ButtonRunEuDA");
  EXPECT_EQ(form_->findChild<QMessageBox*>()->text(), "A username and password are required for this site");
  EXPECT_EQ(form_->focusWidget(), &Get("EditEuDAPassword")) << "where the user has to type";
  Get<QComboBox>("ComboBoxNotify").setCurrentIndex(2);
  Press("ButtonRunBracknell");
  EXPECT_EQ(Text("ButtonRunBracknell") + Phase(), "RunComplete");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Get<QLabel>("LabelBytesRX").text() + form_->windowIconText(), "Skyreel - from Quenmoor");
  EXPECT_EQ(Bells, 1);
  EXPECT_THAT(Lines(),
              ElementsAre(Server.Url(kFirstChart) + " - OK", _,
                          StartsWith("Weather data: 2 new, 6 present, 0 not yet, 0 missing, 0 failed; ")));
  EXPECT_EQ(FileSizeOf(Folder / "Skyreel/Bracknell/2005/11/10/nz_swp_0600.gif"), 2'000);
  for (int i = 0; i < 2; ++i) Press("ButtonClose");
  EXPECT_EQ(File("SkyreelReport.txt"), form_->Log().Report());
  EXPECT_EQ(Lines().back(), kVersionLine);
  EXPECT_THAT(Output, IsEmpty()) << "lines go to standard output in a batch only";
  Shut();
  std::string journal;
  for (const TJournalRow& row : TJournal(JournalFile, Clock).Rows({.Run = 1}))
    journal += row.Source + ", " + row.Product + ": " + row.Path.filename().string() + " " +
               std::string(OutcomeWord(row.Outcome)) + "|";
  EXPECT_EQ(journal,
            "Weather data, New Zealand: nz_tnz_0600.gif new|Weather data, New Zealand: nz_swp_0600.gif new|");
}

TEST_F(MainFormTest, RunOrCloseDuringAJobStopsIt) {
  const std::function<void()> ways[] = {
      [this] { Press("ButtonRunGOES"); }, [this] { Press("ButtonClose"), Press("ButtonClose"); },
      [this] { PressControl(Qt::Key_Q); }, [this] { form_->close(), form_->close(); }};
  for (const auto& way : ways) {
    const bool closes = &way != ways;
    std::string during;
    Server.Handle(kFirstChart, [&](auto&...) {
      InTheWait([&] {
        for (const char* dialog : {"MenuItemAbout", "MenuItemServers"}) Get<QAction>(dialog).trigger();
        EXPECT_TRUE(form_->findChild<QMessageBox*>() && QApplication::overrideCursor());
        way();
        during = Text("ButtonRunBracknell") + Text("ButtonRunGOES") + Text("ButtonClose") + Phase();
        EXPECT_EQ(Get("ButtonRunBracknell").accessibleName(), "Stop Weather data");
      });
      return HttpReply("none", {}, "404 Not found");
    });
    Open(closes ? TWords{"-mslp", "-euar"} : TWords());
    if (!closes) Press("ButtonRunBracknell");
    if (closes) UntilClosed();
    EXPECT_EQ(during, closes ? "STOPRunWait" : "STOPWait&Close");
    EXPECT_EQ(Text("ButtonRunBracknell") + Text("ButtonRunGOES") + Phase(), "RunRunComplete");
    EXPECT_EQ(Get("ButtonRunGOES").accessibleName(), "Run GOES");
    EXPECT_EQ(Lines()[0] == "GOES: not started; this press of Run only stops Weather data", !closes);
    EXPECT_THAT(Lines(), Contains(AllOf(HasSubstr(" 1 missing, "), EndsWith("; stopped"))));
  }
}

TEST_F(MainFormTest, TheWatchdogOrASecondPressOfStopEndsAWaitOfEachClient) {
  Store("VisibleTabs", "Eumetsat,PDUS");
  Store("WantedEuArSectors", "D1");
  // The setting, the scheme in it, the server's first words, the button.
  const std::tuple<const char*, std::string, std::string, const char*> clients[] = {
      {"ServerMSFC", "", "220 hi\r\n", "ButtonRunMSFC"},
      {"ServerDundeePdus", "http://", "", "ButtonRunDundeePdus"},
      {"ServerDundeePdus", "https://", "", "ButtonRunDundeePdus"},
      {"ServerEuArchiveOld", "http://", "", "ButtonRunEuArchive"}};
  for (int i = 0; i < 8; ++i) {
    const bool pressed = i >= 4;
    const auto& [setting, scheme, greeting, button] = clients[i % 4];
    TScriptedServer server([&, greeting = greeting, button = button](TScriptedServer::TPeer& peer) {
      peer.Play(greeting);
      peer.Fill();
      InTheWait([&] {
        EXPECT_GT(Get<QTimer>("TimerWatchdog").remainingTime(), 1'000'000);
        if (!pressed) QMetaObject::invokeMethod(&Get<QTimer>("TimerWatchdog"), "timeout");
        if (pressed) Press(button), Press(button);
      });
      peer.Play("<stall>");
    });
    Store(setting, scheme + server.Address());
    Open();
    Press(button);
    EXPECT_THAT(Lines()[pressed ? 1 : 0], HasSubstr("aborted"));
    EXPECT_FALSE(Get<QTimer>("TimerWatchdog").isActive());
  }
}

// --- Described sources ---------------------------------------------------------------------------------

/// A profile with the sources "a.charts", for any use, and "a.own", for personal use, and a wrong one. The
/// server has one chart.
class LivePageTest : public MainFormTest {
 protected:
  LivePageTest() {
    Store("LiveTicked", "");
    const std::string gif = ReadWholeFile(SKYREEL_TEST_PICTURES "/colour.gif");
    Server.Answer("/north12.gif", gif);
    for (const std::string use : {"any", "personal"}) {
      Folder.Write("sources/" + use + ".toml",
                   "format = 1\nid = \"" + std::string(use == "any" ? "a.charts" : "a.own") +
                       "\"\ntitle = \"" + (use == "any" ? "Sea <b>charts" : "Own") +
                       "\"\nprovider = \"Office\"\nhome = \"https://h.example/\"\ngroup = \"A\"\n"
                       "licence = { name = \"L\", use = \"" +
                       use + "\" }\n[time]\nevery = \"6h\"\nwalk_back = 0\n[vary.area]\nmany = " +
                       (use == "any" ? "true" : "false") +
                       "\nvalues = [\"north\", \"south\"]\n[get]\ntypical = \"300MB\"\nurl = \"" +
                       Server.Url("/{area}{%H}.gif") + "\"\ntype = \"image/gif\"\n[keep]\nname = \"" + use +
                       "_{area}_{%Y%m%d%H}.gif\"\n");
    }
    Folder.Write("sources/wrong.toml", "format = 1\nid = \"a.wrong\"\ntitle = 3\n");
  }

  QTreeWidgetItem& Item(const char* title) {
    auto& tree = Get<QTreeWidget>("TreeSources");
    const auto ready = [&] {
      return tree.topLevelItem(0) && !tree.topLevelItem(0)->child(0)->icon(0).isNull();
    };
    EXPECT_TRUE(QTest::qWaitFor(ready));
    return *tree.findItems(title, Qt::MatchStartsWith | Qt::MatchRecursive).at(0);
  }
  void Choose(const char* title) { Get<QTreeWidget>("TreeSources").setCurrentItem(&Item(title)); }
  std::string About() { return Get<QLabel>("LabelAbout").text().toStdString(); }
  /// Answers the open question, and returns it.
  std::string Answer(QMessageBox::StandardButton button) {
    QMessageBox* box = nullptr;
    if (!QTest::qWaitFor([&] { return (box = form_->findChild<QMessageBox*>()) != nullptr; }))
      return "no question";
    const std::string text = box->text().toStdString();
    box->button(button)->click();
    QTest::qWait(0);
    return text;
  }
  void PressAndWait(const char* button) {
    const std::size_t before = Lines().size();
    Press(button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Lines().size() > before && !form_->Busy(); }));
  }
};

TEST_F(LivePageTest, TheTabsOfClosedServicesFetchFromTheirSuccessors) {
  Clock.Now = At("2026-11-26 01:05");
  demo::TStandIn stand_in([this] { return Clock.Now; }, SmallPicture);
  const TCatalogue catalogue = LoadCatalogue(EmbeddedDescriptions(), {});
  std::set<std::string> hosts, asked;
  for (const TCatalogueEntry& entry : catalogue.Entries) {
    if (!entry.Description->Page) continue;
    demo::AddStandInHosts(*entry.Description, Clock.Now, hosts);
    stand_in.Add(*entry.Description, 0, AllRows(*entry.Description));
  }
  std::mutex mutex;
  TSecureServer server({hosts.begin(), hosts.end()}, [&](const std::string& host, const std::string& path) {
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(asked.insert(host + path).second) << path;
    return stand_in.Find(host, path);
  });
  Store("CaFile", server.CaFile);
  Store("HostOverrides", server.HostOverrides);
  Store("VisibleTabs", "Dundee,GMS-5,Nottingham,\"RSS Archive\",Ulm");
  Store("UlmSaveJPEG", "true");
  const std::string star = "cdn.star.nesdis.noaa.gov/GOES",
                    jma = "www.data.jma.go.jp/mscweb/data/himawari/img/",
                    list = "/wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetCapabilities",
                    view = "view.eumetsat.int/geoserver/",
                    map = view + "wms?SERVICE=WMS&VERSION=1.3.0&REQUEST=GetMap&LAYERS=",
                    degrees = ReplaceAll(map, "3.0", "1.1"),
                    disc = "&SRS=AUTO%3A97004%2C9001%2C0%2C0&BBOX=", jpeg = "&STYLES=&FORMAT=image%2Fjpeg",
                    notts = map + "mtg_fd%3Air105_hrfi" + jpeg + disc +
                            "-2100000%2C2100000%2C2100000%2C6300000&WIDTH=800&HEIGHT=800&TIME=2026-11-26T00:",
                    ulm = degrees +
                          "mtg_fd%3Air105_hrfi&STYLES=&FORMAT=image%2Fpng&SRS=EPSG%3A4326&BBOX=-25%2C33%2C45%"
                          "2C72&WIDTH=1400&HEIGHT=780&TIME=2026-11-26T00:";
  // A tab, its folder and button, what its lists choose, the addresses, and the files.
  const std::tuple<int, const char*, const char*, std::vector<std::pair<const char*, const char*>>,
                   std::set<std::string>, TWords>
      tabs[] = {
          {3,
           "Dundee",
           "ButtonRunDundeeImg",
           {{"CheckListBoxDuGMS", "\"0000 MTSAT IR\""},
            {"CheckListBoxDuGoesE", "\"0000 GOES-E IR\""},
            {"CheckListBoxDuGoesW", "\"0000 GOES-W Vis\""},
            {"CheckListBoxDuIndoex", "\"0000 Met-5 IR\""},
            {"CheckListBoxDuMet8channels", "9"}},
           {jma + "fd_/fd__b13_0000.jpg", star + "19/ABI/FD/13/20263300000_GOES19-ABI-FD-13-1808x1808.jpg",
            star + "18/ABI/FD/02/20263300000_GOES18-ABI-FD-02-1808x1808.jpg", view + "msg_iodc" + list,
            degrees + "msg_iodc%3Air108" + jpeg +
                "&SRS=EPSG%3A4326&BBOX=-14.5%2C-60%2C105.5%2C60&WIDTH=1600&HEIGHT=1600&TIME=2026-11-26T00:00:"
                "00Z",
            view + "msg_fes" + list,
            map + "msg_fes%3Air108" + jpeg + disc +
                "-5450000%2C-5450000%2C5450000%2C5450000&WIDTH=1600&HEIGHT=1600&TIME=2026-11-26T00:00:00Z"},
           {"0000 GOES-E IR 1808x1808.jpg", "0000 GOES-W Vis 1808x1808.jpg", "0000 MTSAT IR.jpg",
            "0000 Met-5 IR 1600.jpg", "channel_9_1600_0000.jpg"}},
          {5,
           "GMS5",
           "ButtonRunGms5",
           {{"CheckListBoxGms5Sectors", "\"Japan vis\",\"East Asia vis\""}},
           {jma + "jpn/jpn_trm_0000.jpg"},
           {"Japan vis_0000.jpg"}},
          {9,
           "Nottingham",
           "ButtonRunNotts",
           {{"CheckListBoxSectors", "D2,E2"}},
           {view + "mtg_fd" + list, notts + "00:00Z", notts + "30:00Z"},
           {"D2_0000.jpg", "D2_0030.jpg"}},
          {12,
           "Ulm",
           "ButtonRunUlm",
           {{"CheckListBoxUlm", "\"Europe IR\""}},
           {view + "mtg_fd" + list, ulm + "00:00Z", ulm + "30:00Z"},
           {"Europe IR_0000.jpg", "Europe IR_0030.jpg"}}};
  Open();
  for (const auto& [tab, folder, button, lists, addresses, files] : tabs) {
    Get<QTabWidget>("PageControl").setCurrentIndex(tab);
    for (const auto& [name, items] : lists) Get<TCheckListBox>(name).SetCheckedText(items);
    const bool asks = tab != 5;
    const auto& line = *Page(tab).findChild<QLabel*>("LabelProvider");
    EXPECT_TRUE(QTest::qWaitFor([&] { return line.text().contains("Grey items"); }));
    EXPECT_THAT(line.text().toStdString(),
                HasSubstr(asks ? "<a href=\"https://view.eumetsat.int/\">EUMETSAT</a>"
                               : ">Japan Meteorological Agency</a>"));
    asked.clear();
    if (asks) {
      Press(button);
      EXPECT_THAT(Answer(QMessageBox::Yes), HasSubstr("; ask the provider"));
    } else {
      EXPECT_THAT(Preview("ButtonPreviewGms5"), HasSubstr("To fetch: 1 picture"));
      PressAndWait(button);
    }
    EXPECT_EQ(asked, addresses);
    TWords stored;
    for (const auto& [name, size] : Folder.Tree(std::string("Skyreel/") + folder))
      stored.push_back(ReplaceAll(name, "2026/11/26/", ""));
    EXPECT_EQ(stored, files);
  }
  EXPECT_THAT(server.Received(), Not(AnyOf(HasSubstr("uthorization"), HasSubstr("password"))));
  // All files are there, so the switches ask for nothing.
  asked.clear();
  Open({"-dun", "-ulm", "-rss", "-close"});
  UntilClosed();
  EXPECT_THAT(asked, IsEmpty());
  EXPECT_THAT(Lines(), Contains("RSS Archive: its service has closed and has no known successor"));
  EXPECT_THAT(Lines(), Contains(StartsWith("Meteosat for the Ulm tab: 0 new, 2 present, ")));
  for (const int tab : {7, 11})
    EXPECT_TRUE(Page(tab).findChild<QLabel*>("LabelProvider")->text().contains("no known successor"));
}

TEST_F(LivePageTest, ShowsSearchesAndKeepsWhatTheUserWants) {
  Open();
  Choose("a.wrong");
  EXPECT_THAT(About(), HasSubstr("wrong.toml:3:9: 'title' must be a text"));
  EXPECT_TRUE(Get("ButtonOneSource").isHidden());
  PressControl(Qt::Key_F);
  EXPECT_EQ(form_->focusWidget(), &Get("EditSearch"));
  EXPECT_TRUE(Item("Own").parent()->indexOfChild(&Item("Own")) <
              Item("Own").parent()->indexOfChild(&Item("Sea")));
  QTest::keyClicks(&Get("EditSearch"), "office SEA");
  EXPECT_TRUE(!Item("Sea").isHidden() && Item("Own").isHidden() && Item("Charts").isHidden());
  Choose("Sea");
  EXPECT_EQ(Get<QLabel>("LabelTitle").textFormat(), Qt::PlainText) << "a file chooses the text";
  EXPECT_THAT(About(), HasSubstr("<a href=\"https://h.example/\">https://h.example/</a><br>"));
  EXPECT_THAT(About(), HasSubstr("every 6 hours; 4 pictures a day, about 1.2 GB"));
  Item("Sea").setCheckState(0, Qt::Checked);
  Get("PanelChoices").findChild<TCheckListBox*>()->item(1)->setCheckState(Qt::Checked);
  EXPECT_THAT(About(), HasSubstr("8 pictures a day, about 2.4 GB"));
  Get<QSpinBox>("SpinKeepDays").setValue(30);
  Choose("Own");
  Get("PanelChoices").findChild<QComboBox*>()->setCurrentIndex(1);
  emit Get("PanelChoices").findChild<QComboBox*>()->activated(1);
  Get<QSpinBox>("SpinDays").setValue(2);
  Shut();
  EXPECT_THAT(File("Skyreel.conf"),
              AllOf(HasSubstr("LiveTicked=a.charts\n"), HasSubstr("LiveDays=\"a.own=2\"\n"),
                    HasSubstr("LiveKeepDays=\"a.charts=30\"\n"),
                    HasSubstr("LiveChoices=\"a.charts/area=north,a.charts/area=south,a.own/area=south\"\n")));
  Open();
  EXPECT_EQ(Item("Sea").checkState(0), Qt::Checked);
  Choose("Own");
  EXPECT_EQ(Get("PanelChoices").findChild<QComboBox*>()->currentText(), "south");
  EXPECT_EQ(Get<QSpinBox>("SpinDays").value(), 2);
  EXPECT_THAT(Preview("ButtonPreview"),
              AllOf(HasSubstr("7 wanted.\n"), HasSubstr("To fetch: 7 pictures, about 2.1 GB. ")));
}

TEST_F(LivePageTest, RunsTheTickedSourcesOnceTheirTermsAndSizeAreAccepted) {
  Store("LiveTicked", "a.charts,a.own,a.wrong,a.gone");
  Store("LiveDays", "a.own=2");
  Folder.Write("sources/any.toml",
               File("sources/any.toml") + "[[alternate]]\ntitle = \"Other\"\nurl = \"" + Server.Url("/{%H}") +
                   "\"\ntype = \"image/gif\"\nlicence = { name = \"R\", use = \"personal\" }\n");
  const std::string charts = "Sea <b>charts: 1 new, 0 present, ";
  for (const bool accepted : {false, true}) {
    Open({"-LIVE"}, true);
    UntilClosed();
    EXPECT_THAT(Lines(), Contains(StartsWith(accepted ? "Sea <b>charts: 0 new, 1 present, " : charts)));
    const auto gone = Contains(AllOf(StartsWith("a.gone: "), EndsWith("; no such source")));
    EXPECT_EQ(testing::Matches(gone)(Lines()), !accepted) << "the user has unticked it";
    EXPECT_THAT(Lines(), Contains(AllOf(StartsWith("a.wrong: "), EndsWith("its description is wrong"))));
    const auto refused = Contains(AllOf(StartsWith("Own: "), HasSubstr("its terms were not accepted")));
    EXPECT_EQ(testing::Matches(refused)(Lines()), !accepted);
    EXPECT_EQ(form_->ExitCode(), TExitCode::NotStarted);
    Open();
    if (accepted) break;
    Item("a.gone").setCheckState(0, Qt::Unchecked);
    Choose("Own");
    EXPECT_EQ(Item("Sea").toolTip(0).left(5) + Item("Own").toolTip(0).left(3), "FreshNot");
    Press("ButtonOneSource");
    EXPECT_THAT(Answer(QMessageBox::No), AllOf(HasSubstr("Own: L; for personal use only"),
                                               HasSubstr("This run may fetch 7 pictures, about 2.1 GB.")));
    EXPECT_THAT(Lines(), IsEmpty());
    Press("ButtonOneSource");
    Answer(QMessageBox::Yes);
    EXPECT_THAT(Lines(), Contains(StartsWith("Own: 2 new")));
  }
  Choose("Own");
  Get<QSpinBox>("SpinDays").setValue(0);
  Press("ButtonRunLive");
  EXPECT_THAT(Answer(QMessageBox::No), HasSubstr("charts, Other: R; for personal use only"));
  PressAndWait("ButtonRunLive");
  EXPECT_THAT(Lines(), Contains(StartsWith("Own: 0 new, 1 present, ")).Times(2)) << "asked once";
  Choose("Sea");
  emit Get<QLabel>("LabelAbout").linkActivated("accept-terms");
  EXPECT_THAT(About(), HasSubstr("Accepted"));
  Shut();
  EXPECT_THAT(File("Skyreel.conf"), HasSubstr("LiveAccepted=\"a.charts,a.own\"\n"));
}

TEST_F(LivePageTest, TheCoverageShowsEachSourceAndFetchesChosenSlots) {
  Store("LiveTicked", "a.charts");
  Open();
  auto& lower = Get<QTabWidget>("LowerTabs");
  for (int i = 0; i < lower.count(); ++i)
    if (lower.tabText(i) == "Coverage") lower.setCurrentIndex(i);
  QWidget* const page = lower.currentWidget();
  auto& table = Get<QTableView>("TableCoverage");
  auto& source = Get<QComboBox>("ComboBoxCoverageSource");
  const auto text = [&] {
    const QModelIndex index = table.model()->index(1, 2);
    return index.data(Qt::AccessibleTextRole).toString();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return text().contains("missing: no try is known"); }));
  EXPECT_EQ(source.currentText(), "Sea <b>charts");
  table.setCurrentIndex(table.model()->index(1, 2));
  Get<QAction>("ActionFetchThese").trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return text().contains("whole, "); })) << text().toStdString();
  EXPECT_THAT(Lines(), Contains(StartsWith("Sea <b>charts: 1 new, 0 present, 0 not yet, 0 missing")));
  const auto shown = [&] {
    const auto* strip = form_->findChild<QListView*>("PictureStrip");
    return strip ? strip->currentIndex().data(Qt::ToolTipRole).toString() : "";
  };
  for (const char* way : {"show", "play"}) {
    way == std::string("show") ? QTest::keyClick(&table, Qt::Key_Return)
                               : Get<QAction>("ActionPlayThese").trigger();
    EXPECT_EQ(lower.tabText(lower.currentIndex()), "Pictures") << way;
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown().contains("north"); })) << shown().toStdString();
    lower.setCurrentWidget(page);
  }
  source.setCurrentText("Weather data");
  emit source.activated(source.currentIndex());
  auto& product = Get<QComboBox>("ComboBoxCoverageProduct");
  EXPECT_TRUE(QTest::qWaitFor([&] { return product.currentText().contains("New Zealand"); }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return text().isEmpty() || text().contains("missing"); }));
}

TEST_F(LivePageTest, AddsASourceOnlyWhenItIsSoundAndKeepsAnOldOneWhileItsFileIsWrong) {
  Open();
  Choose("Sea");
  const std::string sound = ReplaceAll(File("sources/any.toml"), "Sea <b>charts", "Added");
  const std::string user = (Folder / "sources/any.toml").string();
  Press("ButtonAddSource");
  const auto check = [&](const std::string& place) {
    Get<QLineEdit>("EditSourcePlace").setText(QString::fromStdString(place));
    EXPECT_FALSE(Get("ButtonKeepSource").isEnabled());
    Press("ButtonCheckSource");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Get("ButtonCheckSource").isEnabled(); }));
    return Get<QPlainTextEdit>("TextSource").toPlainText().toStdString();
  };
  EXPECT_THAT(check((Folder / "sources/wrong.toml").string()), HasSubstr("wrong.toml:3:9: 'title' must"));
  EXPECT_THAT(check("~/gone.toml"), HasSubstr("No such file"));
  EXPECT_THAT(check("https://127.0.0.1:1/a.toml"), HasSubstr("a.toml: "));
  EXPECT_FALSE(Get("ButtonKeepSource").isEnabled());
  EXPECT_THAT(check(Folder.Write("new.toml", ReplaceAll(sound, "a.charts", "b.new"))),
              AllOf(HasSubstr("hosts: " + Server.Address()), HasSubstr("any_north_2005111012.gif")));
  EXPECT_FALSE(std::filesystem::exists(Folder / "sources/b.new.toml"));
  Press("ButtonKeepSource");
  EXPECT_TRUE(QTest::qWaitFor([&] { return Get<QLabel>("LabelTitle").text() == "Added"; }));

  Choose("Sea");
  Folder.Write("sources/any.toml", "format =");
  EXPECT_TRUE(QTest::qWaitFor([&] { return About().find(user + ":1:9: ") != std::string::npos; }));
  PressAndWait("ButtonOneSource");
  EXPECT_THAT(Lines(), Contains(StartsWith("Sea <b>charts: 1 new, ")));
  Folder.Write("sources/any.toml", ReplaceAll(sound, "Added", "Mended"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Get<QLabel>("LabelTitle").text() == "Mended"; }));
  Press("ButtonRemoveSource");
  EXPECT_THAT(Answer(QMessageBox::Yes), HasSubstr(user));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Get<QLabel>("LabelTitle").text() != "Mended"; }));
  EXPECT_FALSE(std::filesystem::exists(user));
}

TEST_F(LivePageTest, ANewTabIsShownOnceInAnOldProfile) {
  TRegistryStore(Folder / "Skyreel.conf").DeleteValue("SeenTabs");
  Store("VisibleTabs", "GOES");
  for (const bool hidden : {false, true}) {
    Open();
    EXPECT_EQ(Get<QTabWidget>("PageControl").isTabVisible(0), !hidden);
    EXPECT_FALSE(Get<QTabWidget>("PageControl").isTabVisible(1)) << "the user had hidden it";
    if (!hidden) Get<QMenu>("MenuSources").actions()[0]->trigger();
  }
}

// --- Batch and end -------------------------------------------------------------------------------------

TEST_F(MainFormTest, ABatchRunsItsJobsOnceInTheirOrderAndCloses) {
  const std::string all = "Weather data, Archive Direct, Dundee, Eumetsat, GOES, MSFC, Batch, ";
  const std::pair<TWords, std::string> cases[] = {
      {{"-goes", "-All", "-close"}, all},
      {{"-GOES", "-GSFC", "-Close"}, "GOES, Batch, "},
      {{"-close", "-MSLP"}, "Weather data, Batch, "},
      {{"x-RSS-DUN-weather", "/msfc", "-EUAR", "-MIN", "-close"},
       "Weather data, Dundee, RSS Archive, Eumetsat, Batch, "},
      {{"-GO", "ES", "-ulm", "-live", "-close"}, "Live, Batch, "}};
  for (const auto& [arguments, jobs] : cases) {
    Open(arguments);
    for (int i = 0; i < 13; ++i) Page(i).OutputPathEdit().clear();
    Get<QLineEdit>("EditEuDAUsername").clear();  // told in the log, since nobody reads a message box
    Get<QComboBox>("ComboBoxNotify").setCurrentIndex(1);
    UntilClosed();
    std::string told;
    for (const std::string& line : std::exchange(Output, {}))
      if (line != kVersionLine) told += line.substr(0, line.find(':')) + ", ";
    EXPECT_EQ(told, jobs) << arguments[0];
    EXPECT_EQ(form_->isMinimized(), jobs == all || arguments[0] == "x-RSS-DUN-weather");
    EXPECT_EQ(form_->windowTitle() == "Skyreel - from Quenmoor", form_->isMinimized());
  }
  EXPECT_EQ(Bells, 5);
  EXPECT_THAT(Errors,
              ElementsAre(StartsWith("\"/msfc\" matches no switch"), StartsWith("\"-GO\""),
                          StartsWith("\"ES\""), HasSubstr("\"Ulm\" is hidden, so -ULM does nothing")));
  // Without -CLOSE: waits for the user's job, and stays open for a user only.
  Open({"-rss"});
  Page(1).OutputPathEdit().setText(Folder.Path().c_str());
  Press("ButtonRunBracknell");
  EXPECT_THAT(Lines(), SizeIs(3));
  while (Lines().size() == 3) QApplication::processEvents();
  EXPECT_TRUE(form_->isVisible());
  TPaints paints;
  Open({"-mslp"}, true);
  UntilClosed();
  EXPECT_EQ(paints.Count, 0) << "nobody sees it, and a painter that gets no thread hangs";
}

TEST_F(MainFormTest, TheExitCodeAndTheDocumentTellHowABatchEnded) {
  // The switches, the server's answer, the exit code, and a part of the document.
  const std::tuple<TWords, std::string, TExitCode, std::string> cases[] = {
      {{"-MSLP"}, "200 OK", TExitCode::Done, R"("outcome": "new")"},
      {{"-MSLP"}, "200 OK", TExitCode::Done, R"("present": 8)"},
      {{"-MSLP"}, "404 Gone", TExitCode::Done, R"("missing": 8)"},
      {{"-MSLP"}, "500 Oops", TExitCode::FileFailed, R"("reason": "refused by the server: 500")"},
      {{"-MSLP"}, "401 Who", TExitCode::ServerProblem, "refused the user name or the password\""},
      {{"-EUAD"}, "", TExitCode::ServerProblem, R"("end": "no_login")"},
      {{"-EUAD", "-x"}, "", TExitCode::UnknownArgument, R"("-x")"},
      {{"-RSS", "-x"}, "", TExitCode::NotStarted, R"("end": "not_started")"}};
  for (const auto& [switches, answer, code, part] : cases) {
    Server.Answer("*", Picture(2'000), {"Last-Modified: Thu, 10 Nov 2005 06:30:00 GMT"}, answer);
    Open(switches, true);
    Get<QLineEdit>("EditEuDAUsername").clear();
    UntilClosed();
    EXPECT_EQ(form_->ExitCode(), code) << answer;
    EXPECT_THAT(std::exchange(Documents, {}), ElementsAre(HasSubstr(part)));
  }
  Open({"-MSLP"});
  form_->CloseSoon();
  EXPECT_EQ(form_->ExitCode(), TExitCode::Signal);
  EXPECT_THAT(Documents, ElementsAre(HasSubstr(R"("exit_code": 5)")));
}

TEST_F(MainFormTest, TellsOfAReportThatItCannotWriteAndCloses) {
  ProgramFolder = Folder.Write("file", "");
  Open({"-rss", "-close"});
  UntilClosed();
  EXPECT_THAT(Errors, ElementsAre(StartsWith("The report cannot be written: ")));
  Open();
  Press("ButtonRunBracknell");
  form_->close();
  for (const int boxes : {1, 0}) {
    EXPECT_EQ(std::ranges::count_if(QApplication::topLevelWidgets(), &QWidget::isVisible), boxes);
    form_->CloseSoon();  // as a signal does; closes the message box too
  }
}

TEST(SignalWatcher, TellsOfSignalsThatWereNotIgnoredAndLetsOtherProgramsHaveThem) {
  ::signal(SIGHUP, SIG_IGN);
  int told = 0;
  TSignalWatcher watcher;
  watcher.Start([&] { ++told; });
  for (const int number : {SIGHUP, SIGTERM}) ::raise(number), QApplication::processEvents();
  EXPECT_EQ(told, 1);
  sigset_t blocked;
  WithSignalsLetThrough([&] { ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked); });
  EXPECT_FALSE(::sigismember(&blocked, SIGTERM));
}

}  // namespace
}  // namespace skyreel
