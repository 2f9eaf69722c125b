#include "sources/met_charts.h"

#include "support/job_fixture.h"

namespace skyreel {
namespace {

using namespace test;
using namespace testing;

/// The requests of an item as "URL kind charts-per-day", with roots short enough to read in tables.
TWords Requests(std::string_view item, const char* start, int back_days = 2) {
  TServerRoots roots;
  std::map<std::string, const char*> names = {
      {"ServerOceanPrediction", "opc"}, {"ServerWeatherFax", "fax"}, {"ServerRadarArchive", "radar"},
      {"ServerDutchWeather", "dutch"},  {"ServerKarlsruhe", "ka"},   {"ServerAustralia", "au"}};
  for (const TServerSetting& server : MetChartServers()) {
    if (names.contains(server.Name)) roots.Set(server, names[server.Name]);
  }
  TWords requests;
  for (const TChartRequest& request :
       ChartRequests(item, {roots, "b/a.gif", back_days, At(start), At(start)}))
    requests.push_back(request.Url + " " + std::to_string(request.Kind) + " " +
                       std::to_string(request.PerDay));
  return requests;
}

TEST(ChartRequests, AskEachSourceForItsCharts) {
  const struct {
    const char *Item, *Start;
    TWords Requests;
  } cases[] = {
      {"Mid Atlantic 500mb forecast", "2005-11-10", {"opc/shtml/ppag50bw.gif 11 1"}},
      {"North Atlantic 500mb", "2005-11-10", {"opc/shtml/ppaa50bw.gif 10 1"}},
      {"Central Atlantic", "2005-11-10", {"fax/pub/fax/QPAA99.TIF 9 1"}},
      {"North-west Pacific cyclone", "2005-11-10", {"opc/shtml/pyba02bw.gif 12 1"}},
      {"Bracknell", "2005-11-10", {"b/a.gif 0 4"}},
      {"Bracknell ", "2005-11-10", {}},
      // One date is that of an hour before the run, the other that of thirteen hours before.
      {"AUSTRALIA",
       "2004-03-01 00:10",
       {"au/difacs/archives/2004/02/IDX0032.20040229.gif 4 2",
        "au/difacs/archives/2004/02/IDX0532.20040229.gif 4 2",
        "au/difacs/archives/2004/02/IDX0033.20040229.gif 3 2",
        "au/difacs/archives/2004/02/IDX0533.20040229.gif 3 2"}},
      {"Australia",
       "2005-01-01 12:00",
       {"au/difacs/archives/2005/01/IDX0032.20050101.gif 4 2",
        "au/difacs/archives/2004/12/IDX0532.20041231.gif 4 2",
        "au/difacs/archives/2005/01/IDX0033.20050101.gif 3 2",
        "au/difacs/archives/2004/12/IDX0533.20041231.gif 3 2"}},
      {"Karlsruhe (lightning)",
       "2005-01-01 23:50",
       {"ka/wz/pics/archive/2004/sfloc/Rsfloc20041231.gif 5 1",
        "ka/wz/pics/archive/2004/sfloc/Rsfloc220041231.gif 6 1",
        "ka/wz/pics/archive/2004/sfloc/Rsfloc20041230.gif 5 1",
        "ka/wz/pics/archive/2004/sfloc/Rsfloc220041230.gif 6 1"}},
      {"Rain radar (MM) UK",
       "2004-03-01 00:10",
       {"radar/data/gss/r-uk040229.zip 14 1", "radar/data/gss/r-uk040228.zip 14 1"}},
      {"Rain radar (MM) Spain", "2005-11-10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Requests(c.Item, c.Start), c.Requests) << c.Item;
  ASSERT_EQ(MetChartItems().size(), 17u);
  for (const std::string& item : MetChartItems())
    EXPECT_NE(Requests(item, "2005-11-10 12:00"), TWords()) << item;
}

TEST(ChartRequests, PicturesAreAskedForOnceMoreThanHalfAnHourOldTodayFirst) {
  const std::string radar = "dutch/daten/radar/nleurg/2005/11/10", flash = "dutch/daten/blitze/2004/0";
  const struct {
    const char *Item, *Start;
    int BackDays;
    std::size_t Count;
    std::string First, Last;
  } cases[] = {
      {"Rain radar (central Europe)", "2005-11-10 00:30", 1, 0, "", ""},
      {"Rain radar (central Europe)", "2005-11-10 00:45", 1, 1, radar + "0000", radar + "0000"},
      {"Rain radar (central Europe)", "2005-11-10 00:46", 1, 2, radar + "0000", radar + "0015"},
      {"Rain radar (central Europe)", "2005-11-10 23:50", 1, 94, radar + "0000", radar + "2315"},
      {"Lightning (Europe)", "2004-03-01 00:40", 3, 97, flash + "3/euro010000", flash + "2/euro282330"},
      {"Lightning (Europe)", "2004-03-01 00:10", 2, 48, flash + "2/euro290000", flash + "2/euro292330"},
  };
  for (const auto& c : cases) {
    const TWords requests = Requests(c.Item, c.Start, c.BackDays);
    ASSERT_EQ(requests.size(), c.Count) << c.Start;
    if (c.Count == 0) continue;
    const std::string kind = c.First.find("radar") == c.First.npos ? ".gif 7 1" : ".gif 8 1";
    EXPECT_EQ(requests.front(), c.First + kind);
    EXPECT_EQ(requests.back(), c.Last + kind);
  }
}

TEST(ChartRequests, TheLastRegionWordFoundNamesTheRadarArchive) {
  const std::pair<const char*, const char*> cases[] = {
      {"WESTERN EUROPE", "r-we"}, {"CENTRAL EUROPE", "r-ce"}, {"NETHERLANDS", "r-nl"},   {"DENMARK", "r-dk"},
      {"FRANCE", "r-fr"},         {"FRANCE AND UK", "r-fr"},  {"UK AND DENMARK", "r-uk"}};
  for (const auto& [item, code] : cases) EXPECT_EQ(RadarRegionCode(item), code) << item;
}

TEST(ChartTime, AndFileNameFollowTheRuleOfTheKind) {
  const TDateTime modified = At("2005-11-10 13:47:05"), requested = At("2005-11-09 00:15");
  const char* const expected[] = {
      "10 1200 bracka_1200.gif",  "10 1200 nz_swp_1200.gif",   "10 1200 nz_tnz_1200.gif",
      "10 1200 aus_ind_1200.gif", "10 1200 aus_pac_1200.gif",  "10 1347 Rsfloc.gif",
      "10 1347 Rsfloc2.gif",      "09 0015 blitz_eu_0015.gif", "09 0015 radar_eu_0015.gif",
      "10 0000 QPAA99.tif",       "10 0000 ppaa50bw.gif",      "10 0000 ppag50bw.gif",
      "10 0000 pyba02bw.gif",     "10 0000 PACFUL_00Zbw.gif",  "09 0015 r-uk051109.zip"};
  for (int kind = 0; kind < 15; ++kind) {
    const TChartRequest request{"http://h/r-uk051109.zip", kind, 4, requested};
    const TDateTime time = ChartTime(request, modified);
    EXPECT_EQ(FormatDateTime("dd hhnn ", time) + ChartFileName(request, time), expected[kind]);
  }
  const std::pair<const char*, const char*> edges[] = {{"2005-11-10 23:50", "2005-11-10 18:00"},
                                                       {"2005-11-11 05:59:59", "2005-11-11"},
                                                       {"2005-11-11 06:00", "2005-11-11 06:00"}};
  for (const auto& [from, to] : edges) EXPECT_EQ(ChartTime({"", 0, 4, {}}, At(from)), At(to));
  for (const char* url : {"http://h/", "http://h/..", "http://h/a\\b.zip", "http://h/a:b"})
    EXPECT_EQ(ChartFileName({url, 14, 1, {}}, {}), "") << url;
}

class TMetCharts : public TJobTest {
 protected:
  TMetCharts() : TJobTest("2005-11-10 14:00") {}

  void RunJob(TWords sources) { TMetChartsJob(Context, {OutputPath(), std::move(sources), Url}).Run(); }

  std::string Url = Server.Url("/a.gif");
};

TEST_F(TMetCharts, AChartIsFetchedWhenItsSizeChangesAndFiledUnderItsRoundedTime) {
  Serve(1);
  RunJob({"Bracknell"});
  EXPECT_THAT(Requests(), ElementsAre("HEAD /a.gif", "GET /a.gif"));
  EXPECT_THAT(Stored(), ElementsAre("2005/11/10/bracka_1200.gif 1 2005-11-10 12:00"));
  EXPECT_THAT(Display.AllLines, ElementsAre("Get " + Url, Url + " - OK"));
  EXPECT_EQ(Clock.Slept, std::chrono::milliseconds(150));
  RunJob({"Bracknell"});
  EXPECT_THAT(Requests(), ElementsAre("HEAD /a.gif"));
  Serve(2);
  RunJob({"Bracknell"});
  EXPECT_THAT(Stored(), ElementsAre("2005/11/10/bracka_1200.gif 2 2005-11-10 12:00"));
}

TEST_F(TMetCharts, RadarPicturesCountFromMoreThan5000BytesUnlessCut) {
  Clock.Now = At("2005-11-10 01:25");
  const std::string path = "/daten/radar/nleurg/2005/11/10", local = "2005/11/10/radar_eu_";
  WriteOutput(local + "0000.gif", Picture(5000));
  WriteOutput(local + "0015.gif", Picture(5001));
  WriteOutput(local + "0045.gif", Picture(5001));
  ASSERT_TRUE(Ledger.Begin(Output(local + "0045.gif")));
  Ledger.End(Output(local + "0045.gif"), TTransferEnd::Cut);
  for (const auto& [time, size] : {std::pair("0000", 5002), {"0030", 5000}, {"0045", 9000}})
    Server.Answer(path + time + ".gif", Picture(static_cast<std::size_t>(size)),
                  {"Last-Modified: " + Modified});
  RunJob({"Rain radar (central Europe)"});
  EXPECT_THAT(Requests(), ElementsAre("HEAD " + path + "0000.gif", "GET " + path + "0000.gif",
                                      "HEAD " + path + "0030.gif", "HEAD " + path + "0045.gif",
                                      "GET " + path + "0045.gif"));
  EXPECT_THAT(Tree(), ElementsAre(std::pair(local + "0000.gif", 5002), std::pair(local + "0015.gif", 5001),
                                  std::pair(local + "0045.gif", 9000)));
  EXPECT_EQ(GetFileDateTime(Output(local + "0045.gif")), At("2005-11-10 00:45"));
}

TEST_F(TMetCharts, AnOddDateIsPassedOverOrTold) {
  const std::pair<const char*, const char*> cases[] = {
      {"Fri, 01 Jan 1960 00:00:00 GMT", ""},
      {"Fri, 11 Nov 2005 14:00:01 GMT", " - refused: dated in the future, 2005-11-11"}};
  for (const auto& [modified, line] : cases) {
    Modified = modified;
    Serve(9);
    RunJob({"Bracknell"});
    EXPECT_THAT(Requests(), ElementsAre("HEAD /a.gif")) << modified;
    EXPECT_EQ(Lines(), *line != '\0' ? TWords{Url + line} : TWords()) << modified;
  }
}

TEST_F(TMetCharts, ABadUrlGetsOneLineWithoutItsPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"", " - Empty URL"},
      {"https://host/a.gif", "https://host/a.gif - HTTP Secure Socket is not supported"},
      {"http://user:secret@host/a.gif", "http://...@host/a.gif - Bad port in URL"},
      {"http://host/a\r\nb.gif", " - "}};
  for (const auto& [url, line] : cases) {
    Url = url;
    RunJob({"Bracknell"});
    EXPECT_THAT(Lines(), ElementsAre(HasSubstr(line))) << url;
  }
}

TEST_F(TMetCharts, StopEndsTheRunAtTheNextChart) {
  ExpectStopAt("/data/tnz_0000_anal.gif", [this] { RunJob({"New Zealand", "Australia"}); });
}

}  // namespace
}  // namespace skyreel
