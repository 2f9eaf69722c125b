#include "sources/dundee_pdus.h"

#include <gmock/gmock.h>

#include <random>

#include "base/files.h"
#include "base/text.h"
#include "support/job_fixture.h"
#include "support/temp_folder.h"

namespace skyreel {
namespace {

using test::TTempFolder;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* kRoot = "http://station";

std::vector<std::string> AllItems() {
  std::vector<std::string> items;
  for (const TPdusPage& page : PdusPages()) items.insert(items.end(), page.Items.begin(), page.Items.end());
  return items;
}

TEST(PdusPages, HoldTheStationsProducts) {
  std::vector<std::pair<std::string, std::size_t>> sizes;
  for (const TPdusPage& page : PdusPages()) sizes.emplace_back(page.Caption, page.Items.size());
  EXPECT_THAT(sizes,
              ElementsAre(std::pair("Europe", 144), std::pair("Met 7", 144), std::pair("GMS", 13),
                          std::pair("GOES-E", 12), std::pair("GOES-W", 13), std::pair("Indian Ocean", 49)));

  const auto& europe = PdusPages()[0].Items;
  EXPECT_EQ(europe[0], "0000, Meteosat Europe, Infra-Red");
  EXPECT_EQ(europe[1], "0000, Meteosat Europe, Visible");
  EXPECT_EQ(europe[2], "0000, Meteosat Europe, Water Vapour");
  EXPECT_EQ(europe[3], "0030, Meteosat Europe, Infra-Red");
  EXPECT_EQ(europe.back(), "2330, Meteosat Europe, Water Vapour");
  EXPECT_EQ(PdusPages()[1].Items[5], "0030, Meteosat Earth, Water Vapour");
  EXPECT_EQ(PdusPages()[3].Items[5], "1200, GOES-E, Visible");
  EXPECT_EQ(PdusPages()[4].Items.back(), "2130, GOES-W, Visible");
  const auto& indian = PdusPages()[5].Items;
  for (const char* item : {"1230, INDOEX, Water Vapour", "1500, INDOEX, Infra-Red", "1530, INDOEX, Visible",
                           "2330, INDOEX, Water Vapour"})
    EXPECT_THAT(indian, testing::Contains(item));
  EXPECT_THAT(indian, testing::Not(testing::Contains("1500, INDOEX, Visible")));
}

TEST(PdusNames, CarryTheImageTime) {
  const std::pair<const char*, TDateTime> cases[] = {
      {"0207011230IR", TDateTime::FromDate(2002, 7, 1, 12, 30)},
      {"5607011230", TDateTime::FromDate(2056, 7, 1, 12, 30)},
      {"5707011230", TDateTime::FromDate(1957, 7, 1, 12, 30)},
      {"0402290000", TDateTime::FromDate(2004, 2, 29)},
      {"0302290000", {}},  // no leap year
      {"0207012430", {}},
      {"020701123", {}},
      {"02 701 230", {}},
      {"-207011230", {}},
      {"ABCDEFGHIJ", {}},
      {"", {}},
  };
  for (const auto& [name, time] : cases) EXPECT_EQ(PdusNameToDateTime(name), time) << name;
  EXPECT_EQ(PdusLocalPath("/out/", "0207011230.pdu"), "/out/2002/07/01/0207011230.pdu");
  EXPECT_EQ(PdusLocalPath("/out/", "README.pdu"), "/out/README.pdu");
}

TEST(OrderPage, GivesTheWantedEntriesLastFirst) {
  const std::string page =
      "<html>\r\n"
      "<a href=\"/pdus?f=pdus0207011200MET7.x&s=1\">1200, Meteosat Europe, Visible at 01/07/2002</a>\r\n"
      "<a href=\"/pdus?f=0207011230\">1230, Meteosat Europe, Visible</a>\r\n"
      "<a href=\"/pdus?f=0207011230X\">1230, Meteosat Europe, Infra-Red</a>\r\n"
      "<a href=\"/other?f=0207011200\">1200, Meteosat Europe, Visible</a>\r\n"
      "/pdus 1200, Meteosat Europe, Visible without quotes\r\n"
      "/pdus 1200, Meteosat Europe, Visible with \"one\r\n";
  const TPdusOrder order =
      ParseOrderPage(page, kRoot, {"1200, Meteosat Europe, Visible", "1230, Meteosat Europe, Visible"});
  ASSERT_EQ(order.Entries.size(), 2u);
  EXPECT_EQ(order.Entries[0].Url, "http://station/pdus?f=0207011230");
  EXPECT_EQ(order.Entries[0].Name, "0207011230");
  EXPECT_EQ(order.Entries[1].Url, "http://station/pdus?f=pdus0207011200MET7.x&s=1");
  EXPECT_EQ(order.Entries[1].Name, "0207011200MET7.X");
  EXPECT_THAT(order.Refused, IsEmpty());
}

TEST(OrderPage, IndoexItemsMatchTheIodcTextOnly) {
  const auto wanted = PdusWantedTexts({"0200, INDOEX, Visible"});
  const auto entries = [&](const char* area) {
    return ParseOrderPage("<a href=\"/pdus?f=0207010200\">0200, " + std::string(area) + ", Visible</a>",
                          kRoot, wanted)
        .Entries.size();
  };
  EXPECT_EQ(entries("IODC"), 1u);
  EXPECT_EQ(entries("INDOEX"), 0u);
}

TEST(OrderPage, RefusesHostileEntriesWithALineEach) {
  const struct {
    std::string Target;
    const char* Refusal;
  } cases[] = {
      {"http://elsewhere/pdus?f=0207010200", "link leads away from the server"},
      {"//elsewhere/pdus?f=0207010200", "link leads away from the server"},
      {".elsewhere/pdus?f=0207010200", "link leads away from the server"},
      {"@elsewhere/pdus?f=0207010200", "link leads away from the server"},
      {":81/pdus?f=0207010200", "link leads away from the server"},
      {"/pdus?f=0207010200 HTTP/1.0", "blank or control character in the link"},
      {"/pdus?f=0207010200\tx", "blank or control character in the link"},
      {"/pdus?f=../0207010200", "unsafe file name"},
      {"/pdus?f=..\\0207010200", "unsafe file name"},
      {"/pdus?f=C:0207010200", "unsafe file name"},
      {"/pdus", "unsafe file name"},  // no parameter: the whole link, a separator in it
      {"/pdus?f=" + std::string(252, '1'), "unsafe file name"},
  };
  for (const auto& c : cases) {
    const TPdusOrder order = ParseOrderPage("/pdus <a href=\"" + c.Target + "\">0200, GMS, Visible", kRoot,
                                            {"0200, GMS, Visible"});
    EXPECT_THAT(order.Entries, IsEmpty()) << c.Target;
    ASSERT_EQ(order.Refused.size(), 1u) << c.Target;
    EXPECT_THAT(order.Refused[0], testing::EndsWith(std::string(" - refused: ") + c.Refusal)) << c.Target;
    EXPECT_FALSE(HasControlCharacter(order.Refused[0]));
    EXPECT_LT(order.Refused[0].size(), 200u);
  }
  // Only the first of very many are named.
  std::string page;
  for (int i = 0; i < 1000; ++i) page += "\"//x/pdus?f=1\" 0200, GMS, Visible\n";
  const TPdusOrder order = ParseOrderPage(page, kRoot, {"0200, GMS, Visible"});
  EXPECT_EQ(order.Refused.size(), 20u);
  EXPECT_EQ(order.RefusedCount, 1000u);
}

TEST(OrderPage, LooksAtLinesOfAnySizeAndNumber) {
  const std::vector<std::string> wanted = PdusWantedTexts(AllItems());
  EXPECT_THAT(ParseOrderPage("", kRoot, wanted).Entries, IsEmpty());
  EXPECT_THAT(ParseOrderPage(std::string(1 << 20, '\n'), kRoot, wanted).Entries, IsEmpty());
  const std::string one_line = std::string(1 << 20, '0') + "\"/pdus?f=0207010200\"0200, GMS, Visible";
  EXPECT_THAT(ParseOrderPage(one_line, kRoot, wanted).Entries, IsEmpty());
  EXPECT_THAT(ParseOrderPage(one_line, kRoot, {"0200, GMS, Visible"}).Entries, testing::SizeIs(1));
}

TEST(EntryFinder, AgreesWithThePlainSearch) {
  // Few letters, so that entries overlap, repeat and begin one another.
  std::mt19937 random(1);
  const auto text = [&](int most) {
    std::string made;
    for (int n = static_cast<int>(random() % static_cast<unsigned>(most + 1)); n > 0; --n)
      made += static_cast<char>("ab0\xFF"[random() % 4]);
    return made;
  };
  int hits = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> list;
    for (auto n = random() % 6; n > 0; --n) list.push_back(text(5));
    const std::string line = text(20);
    const bool expected = ListHasEntryIn(line, list);
    hits += expected;
    ASSERT_EQ(TEntryFinder(list).HasEntryIn(line), expected) << line << " in round " << round;
  }
  EXPECT_GT(hits, 500);
  EXPECT_LT(hits, 2900);
}

TEST(AnalysePdus, ListsTheProductsOfSavedPagesByAreaTimeAndChannel) {
  const TTempFolder program, current;
  program.Write("_PdusList0001.txt",
                "<a href=\"/pdus?f=1\">01/07/2002 at 1230, INDOEX, Visible</a> rest\r\n"
                "<a href=\"/pdus?f=2\">01/07/2002 at 0030, GOES-W, Visible</a>\r\n"
                "<a href=\"/pdus?f=3\">01/07/2002 at 0030, GOES-W, Infra-Red</a>\r\n"
                "<a href=\"/pdus?f=4\">01/11/1993 at 0000, GMS, Visible</a>\r\n"
                "<a href=\"/pdu?f=5\">01/07/2002 at 0000, GMS, Visible</a>\r\n"
                "<a href=\"/pdus?f=6\">no time</a>\r\n");
  program.Write("_PdusList0002.txt",
                "<a href=\"/pdus?f=7\">02/07/2002 at 1230, INDOEX, Visible</a>\n"
                "<a href=\"/pdus?f=8\">02/07/2002 at 0000, indoex, Visible</a>\n");
  program.Write("_PdusList0004.txt", "<a href=\"/pdus?f=9\">02/07/2002 at 0000, GMS, Visible</a>\n");
  AnalysePdus(program.Path(), current.Path());
  EXPECT_EQ(ReadWholeFile(current / "_all_pdus.txt"),
            "0030, GOES-W, Infra-Red\n0030, GOES-W, Visible\n0000, indoex, Visible\n1230, INDOEX, Visible\n");
  EXPECT_EQ(program.Tree().size(), 3u);
}

using test::HttpReply;
using test::Picture;
using testing::Contains;

constexpr const char* kOrderPath = "/abin/filesorder?s=Date";
constexpr std::size_t kProduct = 890'120;

/// A line of the order page.
std::string Link(const std::string& name) {
  return "<a href=\"/pdus?f=PDUS" + name + "&s=1\">0200, IODC, Visible</a>\n";
}
std::string LinkPath(const std::string& name) {
  return "/pdus?f=PDUS" + name + "&s=1";
}

class PdusJob : public testing::Test {
 protected:
  ~PdusJob() override {
    fixture_.Display.SetPanel(0, "");  // the form's EndRun clears the panels
    fixture_.Display.SetPanel(1, "");
    EXPECT_EQ(fixture_.AtRest(), "");
    EXPECT_THAT(fixture_.Server.Errors(), IsEmpty());
    for (const std::string& line : fixture_.Display.AllLines)
      EXPECT_THAT(line, testing::Not(testing::HasSubstr("pass,word")));
  }

  void Run() {
    TPdusJob(fixture_.Context, {fixture_.OutputPath(), "user", "pass,word", {"0200, INDOEX, Visible"}}).Run();
  }
  const std::vector<std::string>& Lines() const { return fixture_.Display.Lines; }
  std::string LastDetail() const { return fixture_.Display.Panels.back().second; }

  test::TJobFixture fixture_;
};

TEST_F(PdusJob, FetchesWhatTheOrderPageOffersLastFirst) {
  fixture_.Server.Answer(kOrderPath, Link("0402290200MET5") +
                                         "<a href=\"/pdus?f=x\">0300, IODC, Visible</a>\n" +
                                         Link("0207010200MET5") + Link("README"));
  for (const char* name : {"0402290200MET5", "0207010200MET5", "README"})
    fixture_.Server.Answer(LinkPath(name), Picture(kProduct));
  Run();
  EXPECT_THAT(fixture_.Server.RequestLines(),
              ElementsAre("GET /abin/filesorder?s=Date HTTP/1.0", "HEAD " + LinkPath("README") + " HTTP/1.0",
                          "GET " + LinkPath("README") + " HTTP/1.0",
                          "HEAD " + LinkPath("0207010200MET5") + " HTTP/1.0",
                          "GET " + LinkPath("0207010200MET5") + " HTTP/1.0",
                          "HEAD " + LinkPath("0402290200MET5") + " HTTP/1.0",
                          "GET " + LinkPath("0402290200MET5") + " HTTP/1.0"));
  for (const std::string& request : fixture_.Server.Received())
    EXPECT_THAT(request, testing::HasSubstr("Authorization: Basic dXNlcjpwYXNzLHdvcmQ=\r\n"));
  EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2002/07/01/0207010200MET5.pdu", kProduct),
                                           std::pair("2004/02/29/0402290200MET5.pdu", kProduct),
                                           std::pair("README.pdu", kProduct)));
  EXPECT_EQ(GetFileDateTime(fixture_.Output("2004/02/29/0402290200MET5.pdu")),
            TDateTime::FromDate(2004, 2, 29, 2));
  EXPECT_GT(GetFileDateTime(fixture_.Output("README.pdu")), TDateTime::FromDate(2020, 1, 1));
  EXPECT_THAT(Lines(),
              ElementsAre("Get: README.pdu", "README.pdu - OK", "Get: 0207010200MET5.pdu",
                          "0207010200MET5.pdu - OK", "Get: 0402290200MET5.pdu", "0402290200MET5.pdu - OK"));
  EXPECT_EQ(LastDetail(), "All files done");
  EXPECT_THAT(fixture_.Display.Panels, Contains(std::pair(1, "Getting available PDUS data list...")));
  EXPECT_THAT(fixture_.Display.Panels, Contains(std::pair(0, "Dundee PDUS")));
}

TEST_F(PdusJob, AFileOfTheServersSizeIsKeptWithItsTime) {
  fixture_.Server.Answer(kOrderPath, Link("0207010200"));
  fixture_.Server.Answer(LinkPath("0207010200"), Picture(kProduct));
  const auto path = fixture_.WriteOutput("2002/07/01/0207010200.pdu", Picture(kProduct));
  const TDateTime stamp = TDateTime::FromDate(2010, 1, 1);
  SetFileDateTime(path, stamp);
  Run();
  EXPECT_THAT(fixture_.Server.Paths(), ElementsAre(kOrderPath, LinkPath("0207010200")));
  EXPECT_EQ(GetFileDateTime(path), stamp);
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(PdusJob, ASizeThatTheServerDoesNotTellKeepsWhatIsThere) {
  fixture_.WriteOutput("2002/07/01/0207010200.pdu", Picture(10));
  for (const char* header :
       {"", "Content-Length: 0\r\n", "Content-Length: -1\r\n", "Content-Length: x\r\n"}) {
    fixture_.Server.SetHandler([&](const std::string& path, const std::string&) {
      return path == kOrderPath ? HttpReply(Link("0207010200"))
                                : "HTTP/1.0 200 OK\r\n" + std::string(header) + "\r\n";
    });
    Run();
  }
  for (const char* status : {"404 Not Found", "405 Method Not Allowed"}) {
    fixture_.Server.SetHandler([&](const std::string& path, const std::string&) {
      return path == kOrderPath ? HttpReply(Link("0207010200")) : HttpReply("no", {}, status);
    });
    Run();
  }
  EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2002/07/01/0207010200.pdu", 10)));
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(PdusJob, AShortOrCutProductIsIncompleteAndFetchedAgain) {
  const std::string path = LinkPath("0207010200");
  const struct {
    std::size_t Announced, Sent;
    bool Whole;
  } cases[] = {
      {kProduct - 1, kProduct - 1, false},  // too short to be one
      {kProduct + 5, kProduct, false},      // cut
      {kProduct + 5, kProduct + 5, true},
  };
  for (const auto& c : cases) {
    fixture_.Server.SetHandler([&](const std::string& asked, const std::string& request) {
      if (asked == kOrderPath) return HttpReply(Link("0207010200"));
      return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(c.Announced) + "\r\n\r\n" +
             (request.starts_with("HEAD") ? "" : Picture(c.Sent));
    });
    Run();
    EXPECT_EQ(Lines().back(), c.Whole ? "0207010200.pdu - OK" : "0207010200.pdu - incomplete?");
    EXPECT_THAT(fixture_.Tree(), ElementsAre(std::pair("2002/07/01/0207010200.pdu", c.Sent)));
  }
}

TEST_F(PdusJob, AFailedFetchOfANewerProductKeepsTheOldOne) {
  const auto path = fixture_.WriteOutput("2002/07/01/0207010200.pdu", Picture(kProduct, 'o'));
  for (const std::string& reply :
       {HttpReply("gone", {}, "500 Server Error"), HttpReply("<html>"),
        "HTTP/1.0 200 OK\r\nContent-Length: 2000000\r\n\r\n" + Picture(1'000'000)}) {
    fixture_.Server.SetHandler([&](const std::string& asked, const std::string& request) {
      if (asked == kOrderPath) return HttpReply(Link("0207010200"));
      return request.starts_with("HEAD") ? "HTTP/1.0 200 OK\r\nContent-Length: 2000000\r\n\r\n" : reply;
    });
    Run();
    EXPECT_EQ(Lines().back(), "0207010200.pdu - incomplete?");
    EXPECT_EQ(ReadWholeFile(path), Picture(kProduct, 'o'));
    EXPECT_EQ(fixture_.Tree().size(), 1u);
  }
}

TEST_F(PdusJob, ARefusedUserOrABadOrderPageGetsOneLine) {
  const std::pair<std::string, const char*> cases[] = {
      {HttpReply(Link("0207010200"), {"WWW-Authenticate: Basic realm=\"x\""}, "401 Unauthorized"),
       "Dundee PDUS: the server refused the user name or the password"},
      {HttpReply(Link("0207010200"), {}, "503 Busy"), "Dundee PDUS file list - the server answered 503 Busy"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n<html>", "Dundee PDUS file list - incomplete"},
  };
  for (const auto& [reply, line] : cases) {
    fixture_.Display.Lines.clear();
    fixture_.Server.SetHandler([&](const std::string&, const std::string&) { return reply; });
    Run();
    EXPECT_THAT(Lines(), ElementsAre(line));
    EXPECT_EQ(LastDetail(), "No new files found");
  }
  fixture_.Display.Lines.clear();
  fixture_.Server.StopListening();
  Run();
  EXPECT_THAT(Lines(), ElementsAre(testing::StartsWith("Dundee PDUS file list - ")));
  EXPECT_EQ(fixture_.Server.ConnectionCount(), 3);
}

TEST_F(PdusJob, NothingTickedFindsNothing) {
  fixture_.Server.Answer(kOrderPath, Link("0207010200"));
  TPdusJob(fixture_.Context, {fixture_.OutputPath(), "user", "pass,word", {}}).Run();
  EXPECT_EQ(LastDetail(), "No new files found");
  EXPECT_THAT(fixture_.Server.Paths(), ElementsAre(kOrderPath));
}

TEST_F(PdusJob, CredentialsGoNowhereElseAfterwards) {
  fixture_.Server.Answer(kOrderPath, "");
  Run();
  fixture_.NMHTTP.Get(fixture_.Server.Url("/elsewhere"));
  EXPECT_THAT(fixture_.Server.Received().back(), testing::Not(testing::HasSubstr("Authorization")));
  // Those that another fetch gave the client stay its own.
  fixture_.NMHTTP.HeaderInfo.UserId = "earlier";
  Run();
  EXPECT_EQ(fixture_.NMHTTP.HeaderInfo.UserId, "earlier");
}

TEST_F(PdusJob, StopsBetweenFiles) {
  fixture_.Server.Answer(kOrderPath, Link("0207010200") + Link("0207020200") + Link("0207030200"));
  fixture_.Run.StopAfterPolls = 1;
  Run();
  EXPECT_EQ(fixture_.Server.Paths().size(), 3u);  // the order page, one header, one product that is not there
  EXPECT_EQ(LastDetail(), "All files done");
}

TEST_F(PdusJob, RefusedEntriesAreNamedAndSendNothing) {
  fixture_.Server.Answer(kOrderPath,
                         "\"http://elsewhere.invalid/pdus?f=1\" 0200, IODC, Visible\n"
                         "\"/pdus?f=../../etc/0207010200\" 0200, IODC, Visible\n");
  Run();
  EXPECT_THAT(Lines(),
              ElementsAre("http://elsewhere.invalid/pdus?f=1 - refused: link leads away from the server",
                          "/pdus?f=../../etc/0207010200 - refused: unsafe file name"));
  EXPECT_THAT(fixture_.Server.Paths(), ElementsAre(kOrderPath));
}

}  // namespace
}  // namespace skyreel
