// The catalogue parsers on the services' real pages (../shared/realpages, see its
// README). Expected rows were read from the pages: each row's title, detail link, and what
// its size, seeders and leechers columns show. Skipped when the pages are absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/fixture.hpp"
#include "common/text.hpp"
#include "torrent/nyaa.hpp"
#include "torrent/result_pages.hpp"
#include "magnet/magnet_text.hpp"
#include "torrent/text_helpers.hpp"

namespace discovery {
namespace {

using OptU32 = std::optional<std::uint32_t>;
// Marks a cell that shows no number. It turns into an empty OptU32, which is not equal to one
// holding 0u, so EZTV's "-" and a printed 0 stay two different expectations.
constexpr std::nullopt_t kNone = std::nullopt;

// One expected search result. The tables fill it by position, and seeds and leeches share a type,
// so swapping the two numbers in a new row compiles and shows up only as a failed comparison. Keep
// the rows in page order, because expect_rows pairs them with the results by index.
struct Row {
  std::string title;
  std::string path;  // the detail link as the page writes it
  // The size text exactly as displayed, unit included, so "442.8 MB" and "442.80 MB" would differ.
  // Although the field is optional, expect_rows also demands a size that can be parsed, so a row
  // left without one here would fail that check.
  std::optional<std::string> size;
  // 0u means that the page prints a zero, as several Pirate Bay rows do. Use kNone when the page
  // gives no figure, because the two do not compare equal.
  OptU32 seeds;
  OptU32 leeches;
};

// 1337x: all 9 rows of the page.
const std::vector<Row> k1337xRows = {
    {"Silo.S03E06.The.Drive.2160p.ATVP.WEB-DL.ITA.ENG.DDP5.1.Atmos.DV.HDR.H.265-G66.mkv",
     "/torrent/6701056/Silo-S03E06-The-Drive-2160p-ATVP-WEB-DL-ITA-ENG-DDP5-1-Atmos-DV-HDR-H-265-G66-mkv/", "9.6 GB", 84u, 35u},
    {"Silo.S03E06.The.Drive.1080p.ATVP.WEB-DL.ITA.ENG.DDP5.1.Atmos.H.265-G66.mkv",
     "/torrent/6701055/Silo-S03E06-The-Drive-1080p-ATVP-WEB-DL-ITA-ENG-DDP5-1-Atmos-H-265-G66-mkv/", "3.2 GB", 42u, 6u},
    {"Silo.S03E06.The.Drive.1078p.ATVP.WEB-DL.ITA.ENG.DDP5.1.Atmos.H.264-G66.mkv",
     "/torrent/6701054/Silo-S03E06-The-Drive-1078p-ATVP-WEB-DL-ITA-ENG-DDP5-1-Atmos-H-264-G66-mkv/", "4.4 GB", 19u, 2u},
    {"Silo.S03E06.Giro.in.auto.ITA.ENG.2160p.ATVP.WEB-DL.DDP5.1.Atmos.DV.HDR.H.265-MeM.GP.mkv",
     "/torrent/6697811/Silo-S03E06-Giro-in-auto-ITA-ENG-2160p-ATVP-WEB-DL-DDP5-1-Atmos-DV-HDR-H-265-MeM-GP-mkv/", "9.6 GB", 87u, 17u},
    {"Silo.S03E06.Giro.in.auto.ITA.ENG.1080p.ATVP.WEB-DL.DDP5.1.Atmos.H.264-MeM.GP.mkv",
     "/torrent/6697810/Silo-S03E06-Giro-in-auto-ITA-ENG-1080p-ATVP-WEB-DL-DDP5-1-Atmos-H-264-MeM-GP-mkv/", "4.4 GB", 72u, 18u},
    {"Silo.S03E06.The.Drive.2160p.ATVP.WEB-DL.DDP5.1.ENG.ITA.Atmos.H265-TheBlackKing",
     "/torrent/6697694/Silo-S03E06-The-Drive-2160p-ATVP-WEB-DL-DDP5-1-ENG-ITA-Atmos-H265-TheBlackKing/", "4.2 GB", 218u, 689u},
    {"Silo.S03E06.The.Drive.1080p.ATVP.WEB-DL.DDP5.1.ENG.ITA.Atmos.H265-TheBlackKing",
     "/torrent/6697693/Silo-S03E06-The-Drive-1080p-ATVP-WEB-DL-DDP5-1-ENG-ITA-Atmos-H265-TheBlackKing/", "2.4 GB", 297u, 90u},
    {"Silo.S03E06.1080p.x265-ELiTE",
     "/torrent/6697672/Silo-S03E06-1080p-x265-ELiTE/", "442.8 MB", 789u, 814u},
    {"Silo.S03E06.720p.x264-FENiX",
     "/torrent/6697664/Silo-S03E06-720p-x264-FENiX/", "433.9 MB", 225u, 324u},
};
// The Pirate Bay: the first 20 of 24 rows; "Size 456.3&nbsp;MiB," in the description, SE and LE last.
const std::vector<Row> kPirateBayRows = {
    {"Arrow S05E07 Dual Áudio 720p WEB-DL",
     "/torrent/16535329/Arrow_S05E07_Dual__Aacute_udio_720p_WEB-DL_", "456.3 MiB", 0u, 1u},
    {"Arrow S05E07 Vigilante 1080p AMZN WEBRip HEVC DD5.1 x265",
     "/torrent/16313582/Arrow_S05E07_Vigilante_1080p_AMZN_WEBRip_HEVC_DD5.1_x265", "615.68 MiB", 0u, 0u},
    {"Arrow.S05E07.1080p.WEB-DL.6CH.x265.HEVC-PSA",
     "/torrent/16303065/Arrow.S05E07.1080p.WEB-DL.6CH.x265.HEVC-PSA", "500.06 MiB", 1u, 2u},
    {"Arrow.S05E07.720p.WEB-DL.2CH.x265.HEVC-PSA",
     "/torrent/16303062/Arrow.S05E07.720p.WEB-DL.2CH.x265.HEVC-PSA", "210.79 MiB", 2u, 0u},
    {"Arrow.S05E07.720p.HEVC.x265-MeGusta",
     "/torrent/16301493/Arrow.S05E07.720p.HEVC.x265-MeGusta", "277.17 MiB", 0u, 0u},
    {"Arrow.S05E07.1080p.HEVC.x265-MeGusta",
     "/torrent/16301452/Arrow.S05E07.1080p.HEVC.x265-MeGusta", "564.35 MiB", 1u, 0u},
    {"Arrow S05E07 Vigilante 720p WEB-DL HEVC 2CH x265",
     "/torrent/16301326/Arrow_S05E07_Vigilante_720p_WEB-DL_HEVC_2CH_x265", "323.86 MiB", 1u, 0u},
    {"Arrow S05E07 Vigilante 1080p WEB-DL HEVC DD5.1 x265",
     "/torrent/16301198/Arrow_S05E07_Vigilante_1080p_WEB-DL_HEVC_DD5.1_x265", "708.38 MiB", 0u, 0u},
    {"Arrow.S05E07.Vigilante.720p.WEB-DL.x264.AAC",
     "/torrent/16301183/Arrow.S05E07.Vigilante.720p.WEB-DL.x264.AAC", "389.83 MiB", 3u, 0u},
    {"Arrow.S05E07.1080p.HDTV.x264[state]",
     "/torrent/16301086/Arrow.S05E07.1080p.HDTV.x264[state]", "411.89 MiB", 3u, 1u},
    {"Arrow.S05E07.Vigilante.WEB-DL.x264.AAC",
     "/torrent/16300967/Arrow.S05E07.Vigilante.WEB-DL.x264.AAC", "244.45 MiB", 1u, 0u},
    {"Arrow.S05E07.1080p.HDTV.X264-DIMENSION",
     "/torrent/16300726/Arrow.S05E07.1080p.HDTV.X264-DIMENSION", "2.42 GiB", 1u, 0u},
    {"Arrow.S05E07.720p.HDTV.X264-DIMENSION",
     "/torrent/16300671/Arrow.S05E07.720p.HDTV.X264-DIMENSION", "807.44 MiB", 1u, 0u},
    {"Arrow.2012.S05E07.HDTV.720p.x265.2Ch.HAAC2-Sunil-KITE-METeam",
     "/torrent/16300415/Arrow.2012.S05E07.HDTV.720p.x265.2Ch.HAAC2-Sunil-KITE-METeam", "137.77 MiB", 1u, 2u},
    {"Arrow S05E07 Vigilante 1080p HDTV HEVC DD5.1 x265",
     "/torrent/16299654/Arrow_S05E07_Vigilante_1080p_HDTV_HEVC_DD5.1_x265", "786.17 MiB", 2u, 0u},
    {"Arrow.S05E07.1080p.HDTV.6CH.x265.HEVC-PSA.mkv",
     "/torrent/16299485/Arrow.S05E07.1080p.HDTV.6CH.x265.HEVC-PSA.mkv", "545.64 MiB", 1u, 0u},
    {"Arrow.S05E07.720p.HDTV.2CH.x265.HEVC-PSA.mkv",
     "/torrent/16299110/Arrow.S05E07.720p.HDTV.2CH.x265.HEVC-PSA.mkv", "206.59 MiB", 1u, 0u},
    {"Arrow S05E07 720p HDTV HEVC x265-RmTeam",
     "/torrent/16298796/Arrow_S05E07_720p_HDTV_HEVC_x265-RmTeam", "207.18 MiB", 1u, 0u},
    {"Arrow S05E07 1080p HDTV X264-DIMENSION [TJET]",
     "/torrent/16298778/Arrow_S05E07_1080p_HDTV_X264-DIMENSION_[TJET]", "2.41 GiB", 2u, 2u},
    {"Arrow.S05E07.HDTV.XviD-FUM[ettv]",
     "/torrent/16298543/Arrow.S05E07.HDTV.XviD-FUM[ettv]", "348.57 MiB", 5u, 1u},
};
// LimeTorrents: the first 20 of 21 rows of the second table (the first holds the sponsored rows).
const std::vector<Row> kLimeTorrentsRows = {
    {"Silo S03E06 1080p WEB H264-CAKES",
     "/Silo-S03E06-1080p-WEB-H264-CAKES-torrent-19877003.html", "4.09 GB", 4417u, 2170u},
    {"Silo S03E06 1080p HEVC x265-MeGusta",
     "/Silo-S03E06-1080p-HEVC-x265-MeGusta-torrent-19877002.html", "491.46 MB", 2164u, 2484u},
    {"Silo S03E06 1080p x265-ELiTE",
     "/Silo-S03E06-1080p-x265-ELiTE-torrent-19877052.html", "442.8 MB", 1094u, 765u},
    {"Silo S03E06 The Drive 2160p ATVP WEB-DL DDP5 1 Atmos DV HDR H 265-FLUX",
     "/Silo-S03E06-The-Drive-2160p-ATVP-WEB-DL-DDP5-1-Atmos-DV-HDR-H-265-FLUX-torrent-19877029.html", "9.33 GB", 549u, 80u},
    {"Silo S03E06 720p HEVC x265-MeGusta",
     "/Silo-S03E06-720p-HEVC-x265-MeGusta-torrent-19877005.html", "407.43 MB", 540u, 1003u},
    {"Silo S03E06 1080p WEB H264-CAKES",
     "/Silo-S03E06-1080p-WEB-H264-CAKES-torrent-19877001.html", "4.09 GB", 523u, 103u},
    {"Silo S03E06 The Drive 720p ATVP WEB-DL DDP5 1 Atmos H 264-playWEB",
     "/Silo-S03E06-The-Drive-720p-ATVP-WEB-DL-DDP5-1-Atmos-H-264-playWEB-torrent-19877007.html", "1.37 GB", 451u, 172u},
    {"Silo S03E06 The Drive 1080p ATVP WEB-DL DDP5 1 ENG ITA Atmos H265-TheBlackKing",
     "/Silo-S03E06-The-Drive-1080p-ATVP-WEB-DL-DDP5-1-ENG-ITA-Atmos-H265-TheBlackKing-torrent-19877443.html", "2.44 GB", 380u, 79u},
    {"Silo S03E06 720p x264-FENiX",
     "/Silo-S03E06-720p-x264-FENiX-torrent-19877015.html", "433.86 MB", 201u, 392u},
    {"Silo S03E06 The Drive 1080P ATVP WEB-DL DDP5 1 Atmos X265 POOTLED",
     "/Silo-S03E06-The-Drive-1080P-ATVP-WEB-DL-DDP5-1-Atmos-X265-POOTLED-torrent-19877403.html", "2.13 GB", 165u, 206u},
    {"Silo S03E06 The Drive 1080p ATVP WEB-DL DDP5 1 H 264-NTb",
     "/Silo-S03E06-The-Drive-1080p-ATVP-WEB-DL-DDP5-1-H-264-NTb-torrent-19877051.html", "4.09 GB", 150u, 45u},
    {"Silo S03E06 480p x264-mSD",
     "/Silo-S03E06-480p-x264-mSD-torrent-19877013.html", "371.04 MB", 136u, 130u},
    {"Silo S03E06 The Drive with Audio Description 1080p ATVP WEB-DL DDP5 1 Atmos H 26..",
     "/Silo-S03E06-The-Drive-with-Audio-Description-1080p-ATVP-WEB-DL-DDP5-1-Atmos-H-264-Kitsune-torrent-19877033.html", "4.08 GB", 88u, 10u},
    {"Silo S03E06 XviD-AFG",
     "/Silo-S03E06-XviD-AFG-torrent-19877022.html", "253.52 MB", 76u, 56u},
    {"Silo S03E06 The Drive 720p ATVP WEB-DL DDP5 1 Atmos H 264-playWEB",
     "/Silo-S03E06-The-Drive-720p-ATVP-WEB-DL-DDP5-1-Atmos-H-264-playWEB-torrent-19877032.html", "1.37 GB", 69u, 12u},
    {"Silo S03E06 The Drive 2160p ATVP WEB-DL ITA ENG DDP5 1 Atmos DV HDR H 265-G66",
     "/Silo-S03E06-The-Drive-2160p-ATVP-WEB-DL-ITA-ENG-DDP5-1-Atmos-DV-HDR-H-265-G66-torrent-19889267.html", "9.62 GB", 37u, 12u},
    {"Silo S03E06 MULTI 1080p WEB H264-HiggsBoson",
     "/Silo-S03E06-MULTI-1080p-WEB-H264-HiggsBoson-torrent-19877030.html", "4.38 GB", 33u, 11u},
    {"Silo S03E06 The Drive 1078p ATVP WEB-DL ITA ENG DDP5 1 Atmos H 264-G66",
     "/Silo-S03E06-The-Drive-1078p-ATVP-WEB-DL-ITA-ENG-DDP5-1-Atmos-H-264-G66-torrent-19887788.html", "4.38 GB", 33u, 86u},
    {"Silo S03E06 1080p HEVC x265-MeGusta",
     "/Silo-S03E06-1080p-HEVC-x265-MeGusta-torrent-19877057.html", "491.63 MB", 22u, 3u},
    {"Silo S03E06 720p HEVC x265-MeGusta",
     "/Silo-S03E06-720p-HEVC-x265-MeGusta-torrent-19877031.html", "407.53 MB", 6u, 2u},
};
// EZTV: all 6 rows; the seeds column shows "-" and there is no leechers column.
const std::vector<Row> kEztvRows = {
    {"Silo S03E06 1080p HEVC x265-MeGusta [eztv]",
     "/ep/3134565/silo-s03e06-1080p-hevc-x265-megusta/?d=", "491 MB", kNone, kNone},
    {"Silo S03E06 The Drive 720p ATVP WEB-DL DDP5 1 Atmos H 264-playWEB [eztv]",
     "/ep/3134564/silo-s03e06-the-drive-720p-atvp-web-dl-ddp5-1-atmos-h-264-playweb/?d=", "1.37 GB", kNone, kNone},
    {"Silo S03E06 XviD-AFG [eztv]",
     "/ep/3134563/silo-s03e06-xvid-afg/?d=", "254 MB", kNone, kNone},
    {"Silo S03E06 480p x264-mSD [eztv]",
     "/ep/3134556/silo-s03e06-480p-x264-msd/?d=", "371 MB", kNone, kNone},
    {"Silo S03E06 1080p WEB H264-CAKES [eztv]",
     "/ep/3134553/silo-s03e06-1080p-web-h264-cakes/?d=", "4.09 GB", kNone, kNone},
    {"Silo S03E06 720p HEVC x265-MeGusta [eztv]",
     "/ep/3134552/silo-s03e06-720p-hevc-x265-megusta/?d=", "407 MB", kNone, kNone},
};
// TorrentGalaxy: the first 20 of 50 div.tgxtablerow rows; every title names "Silo".
const std::vector<Row> kTorrentGalaxyRows = {
    {"Silo S03E07 1080p HEVC x265-MeGusta EZTV",
     "/post-detail/97bd77/silo-s03e07-1080p-hevc-x265-megusta-eztv/", "458.4 MB", 9888u, 14421u},
    {"Silo S03E07 XviD-AFG EZTV",
     "/post-detail/97bd6c/silo-s03e07-xvid-afg-eztv/", "225.7 MB", 34u, 24u},
    {"Silo S03E07 480p x264-mSD EZTV",
     "/post-detail/97bd6d/silo-s03e07-480p-x264-msd-eztv/", "362.0 MB", 15u, 45u},
    {"Silo S03E07 720p WEB H264-SYLiX EZTV",
     "/post-detail/97bd49/silo-s03e07-720p-web-h264-sylix-eztv/", "1.4 GB", 24u, 10u},
    {"Silo S03E07 1080p WEB H264-CAKES EZTV",
     "/post-detail/97bd4b/silo-s03e07-1080p-web-h264-cakes-eztv/", "4.1 GB", 22006u, 7169u},
    {"Silo S03E07 720p HEVC x265-MeGusta EZTV",
     "/post-detail/97bd4c/silo-s03e07-720p-hevc-x265-megusta-eztv/", "389.0 MB", 29u, 31u},
    {"Silo S03E07 MULTI 1080p WEB H264-HiggsBoson",
     "/post-detail/97b375/silo-s03e07-multi-1080p-web-h264-higgsboson/", "1.1 GB", 46u, 18u},
    {"Silo S03E07 MULTI 1080p WEB H264-HiggsBoson",
     "/post-detail/97ac68/silo-s03e07-multi-1080p-web-h264-higgsboson/", "1.2 GB", 41u, 45u},
    {"Silo S03E06 The Drive 1080P ATVP WEB-DL DDP5.1 Atmos. X265 POOTLED",
     "/post-detail/979204/silo-s03e06-the-drive-1080p-atvp-web-dl-ddp5-1-atmos-x265-pootled/", "2.1 GB", 513u, 1394u},
    {"Silo.S03E06.The.Drive.2160p.ATVP.WEB-DL.DDP5.1.ENG.ITA.Atmos.H265-TheBlackKing",
     "/post-detail/9793ae/silo-s03e06-the-drive-2160p-atvp-web-dl-ddp5-1-eng-ita-atmos-h265-theblackking/", "4.2 GB", 260u, 535u},
    {"Silo.S03E06.The.Drive.1080p.ATVP.WEB-DL.DDP5.1.ENG.ITA.Atmos.H265-TheBlackKing",
     "/post-detail/9793af/silo-s03e06-the-drive-1080p-atvp-web-dl-ddp5-1-eng-ita-atmos-h265-theblackking/", "2.4 GB", 1080u, 142u},
    {"Silo S03E06 The Drive 2160P ATVP WEB-DL DDP5.1 Atmos DV HDR. H.265 F1GP.XYZ",
     "/post-detail/979393/silo-s03e06-the-drive-2160p-atvp-web-dl-ddp5-1-atmos-dv-hdr-h-265-f1gp-xyz/", "9.3 GB", 1799u, 241u},
    {"Silo s03e06 [1080p] [HEVC] [webrip]",
     "/post-detail/979350/silo-s03e06-1080p-hevc-webrip/", "491.1 MB", 183u, 1464u},
    {"Silo.S03E06.1080p.x265-ELiTE",
     "/post-detail/9794ac/silo-s03e06-1080p-x265-elite/", "442.8 MB", 3512u, 3451u},
    {"Silo.S03E06.720p.x264-FENiX",
     "/post-detail/9794a5/silo-s03e06-720p-x264-fenix/", "433.9 MB", 32u, 27u},
    {"Silo S03E06 720p HEVC x265-MeGusta",
     "/post-detail/9794a7/silo-s03e06-720p-hevc-x265-megusta/", "407.4 MB", 2000u, 8129u},
    {"Silo S03E06 1080p WEB H264-CAKES",
     "/post-detail/979498/silo-s03e06-1080p-web-h264-cakes/", "4.1 GB", 8486u, 7433u},
    {"Silo S03E06 480p x264-mSD",
     "/post-detail/97949b/silo-s03e06-480p-x264-msd/", "371.0 MB", 28u, 86u},
    {"Silo S03E06 XviD-AFG",
     "/post-detail/979490/silo-s03e06-xvid-afg/", "253.5 MB", 48u, 28u},
    {"Silo S03E06 The Drive 720p ATVP WEB-DL DDP5 1 Atmos H 264-playWEB",
     "/post-detail/979491/silo-s03e06-the-drive-720p-atvp-web-dl-ddp5-1-atmos-h-264-playweb/", "1.4 GB", 2787u, 1834u},
};
// Torrentz2: all 20 dl rows (span.s size, span.u seeders, span.d leechers).
const std::vector<Row> kTorrentz2Rows = {
    {"silo.s03e06.1080p.web.h264-cakes[EZTVx.to].mkv",
     "/torrent/6a761dabb4102f84ff086a19", "4.09 GB", 7595u, 4381u},
    {"www.UIndex.org - Silo.S03E06.1080p.WEB.H264-CAKES",
     "/torrent/6a7554d4b4102f84ff07bb10", "4.09 GB", 3038u, 394u},
    {"www.UIndex.org - Silo S03E06 The Drive 2160p ATVP WEB-DL DDP5 1 Atmos DV HDR H 265-FLUX",
     "/torrent/6a76dfadb4102f84ff092af9", "9.33 GB", 1115u, 157u},
    {"Silo.S03E06.720p.HEVC.x265-MeGusta[EZTVx.to].mkv",
     "/torrent/6a757c4cb4102f84ff07d09e", "407.43 MB", 850u, 501u},
    {"Silo.S03E06.1080p.HEVC.x265-MeGusta[EZTVx.to].mkv",
     "/torrent/6a7f03fcb4102f84ff14faf1", "491.46 MB", 2523u, 2269u},
    {"Silo.S03E06.1080p.x265-ELiTE",
     "/torrent/6a756c9cb4102f84ff07c5de", "442.8 MB", 494u, 268u},
    {"Silo S03E06 The Drive 1080P ATVP WEB-DL DDP5.1 Atmos. X265 POOTLED F1GP.XYZ.mkv",
     "/torrent/6a761e4bb4102f84ff086a9b", "2.13 GB", 215u, 507u},
    {"Silo S03E06 The Drive 2160P ATVP WEB-DL DDP5.1 Atmos DV HDR. H.265 F1GP.XYZ.mkv",
     "/torrent/6a767a4eb4102f84ff08a514", "9.33 GB", 509u, 95u},
    {"Silo S03E06 The Drive 720p ATVP WEB-DL DDP5 1 Atmos H 264-playWEB[EZTVx.to].mkv",
     "/torrent/6a7b4e24b4102f84ff0ea104", "1.37 GB", 414u, 188u},
    {"Silo.S03E06.The.Drive.1080p.ATVP.WEB-DL.DDP5.1.ENG.ITA.Atmos.H265-TheBlackKing.mkv",
     "/torrent/6a75a662b4102f84ff07ee7a", "2.44 GB", 182u, 150u},
    {"Silo.S03E06.1080p.WEB-DL.DUAL.5.1",
     "/torrent/6a79697ab4102f84ff0bcecd", "4.38 GB", 232u, 152u},
    {"Silo S03E06 MULTI 1080p WEB H264-HiggsBoson.scr",
     "/torrent/6a7959b4b4102f84ff0bc882", "1.12 GB", 283u, 51u},
    {"www.UIndex.org - Silo S03E06 The Drive with Audio Description 1080p ATVP WEB-DL DDP5 1 Atmos H 264-Kitsune",
     "/torrent/6a75a05eb4102f84ff07e8aa", "4.08 GB", 273u, 17u},
    {"Silo.S03E06.XviD-AFG[EZTVx.to].avi",
     "/torrent/6a771b12b4102f84ff095fd3", "253.52 MB", 144u, 110u},
    {"Silo.S03E06.Giro.in.auto.ITA.ENG.2160p.ATVP.WEB-DL.DDP5.1.Atmos.DV.HDR.H.265-MeM.GP.mkv",
     "/torrent/6a76d43ab4102f84ff0913d8", "9.59 GB", 171u, 25u},
    {"www.UIndex.org - Silo S03E06 The Drive 720p ATVP WEB-DL DDP5 1 Atmos H 264-playWEB",
     "/torrent/6a757fd8b4102f84ff07d2d8", "1.37 GB", 198u, 11u},
    {"Silo.2023.S03e06.The.Drive.Vostfr.Ad.Atv.Web.H264-Byor.mp4",
     "/torrent/6a7a1368b4102f84ff0d3c88", "275.25 MB", 163u, 45u},
    {"www.UIndex.org - Silo S03E06 The Drive 1080p ATVP WEB-DL DDP5 1 H 264-NTb",
     "/torrent/6a7a73b9b4102f84ff0dc823", "4.09 GB", 155u, 13u},
    {"Silo.2023.S03E06.The.Drive.2160p.ATV.WEB-DL.DDP5.1.Atmos.DV.HDR10P.H.265.mkv",
     "/torrent/6a76a231b4102f84ff08ba33", "9.28 GB", 81u, 6u},
    {"Silo.S03E06.2160p.HDR10Plus.DV.WEBRip.6CH.x265.HEVC-PSA.mkv",
     "/torrent/6a777244b4102f84ff09988b", "657.35 MB", 71u, 2u},
};
// Ties one saved page to the parser settings and the rows expected from it. It owns nothing: the
// strings are literals and rows points at one of the tables above, which live as long as the
// program, so a case must not point at a temporary vector.
struct PageCase {
  const char* file;
  // Style and id go to the parser together, and the style alone does not identify a site: 1337x,
  // limetorrents and torrentgalaxy all use Template and differ here only in their id.
  SearchStyleKind style;
  const char* id;
  // The search words handed to the parser with the page. They do not have to match a title in
  // full: the TorrentGalaxy table expects S03E07 rows for the query "Silo S03E06".
  const char* query;
  const std::vector<Row>* rows;  // min(20, rows on the page) of them
};

// The 1337x page has to stay first. The proxy test below takes kPages[0] and compares it with
// k1337xRows after rewriting that site's link form, so a case inserted ahead of it would make that
// test read the wrong page. Add new pages at the end.
const PageCase kPages[] = {
    {"realpages/1337x/search_Silo-S03E06_nomercy_2026-08.html", SearchStyleKind::Template, "1337x", "Silo S03E06",
     &k1337xRows},
    {"realpages/thepiratebay/medusa_search_Arrow-S05E07_2019-02-15.html", SearchStyleKind::ThePirateBay,
     "thepiratebay", "Arrow S05E07", &kPirateBayRows},
    {"realpages/limetorrents/search_Silo-S03E06_nomercy_2026-08.html", SearchStyleKind::Template, "limetorrents",
     "Silo S03E06", &kLimeTorrentsRows},
    {"realpages/eztv/search_Silo-S03E06_nomercy_2026-08.html", SearchStyleKind::Eztv, "eztv", "Silo S03E06",
     &kEztvRows},
    {"realpages/torrentgalaxy/search_Silo-S03E06_nomercy_2026-08.html", SearchStyleKind::Template, "torrentgalaxy",
     "Silo S03E06", &kTorrentGalaxyRows},
    {"realpages/torrentz2/search_Silo-S03E06_nomercy_2026-08.html", SearchStyleKind::Torrentz2, "torrentz2",
     "Silo S03E06", &kTorrentz2Rows},
};

// Runs the shared HTML parser on one page with fixed search settings, leaving only the page and
// the mirror to the caller. The parser's results are returned untouched, so whatever expect_rows
// sees in order, number and content is the parser's own doing.
std::vector<MirrorTorrentResult> parse_page(const std::string& html, const PageCase& page, const char* mirror) {
  ResultPageInput input;
  input.html = html;
  input.style = page.style;
  input.provider_id = page.id;
  // The base that relative detail links are expected to be joined to. It is a parameter so that
  // the proxy test can pass a base with another host and a path of its own, while the search
  // address below stays the same in both tests.
  input.mirror_base = mirror;
  input.search_url = "https://mirror.example/search";
  input.query = page.query;
  input.via = "clearnet";
  // This limit does not produce the expected row counts. The Pirate Bay, LimeTorrents and
  // TorrentGalaxy pages hold 24, 21 and 50 rows, yet their tables list 20, so the cut to 20 has to
  // happen inside parse_html_results even though 40 is passed.
  input.max_results = 40;  // twice the 20 asked for, as the torrent search asks
  return parse_html_results(input, nullptr);
}

// Compares results with expected rows pairwise, so a reordered list fails even when it holds the
// same rows. The function returns void because ASSERT_EQ needs that, and a failed assertion leaves
// only this helper: the caller's loop goes on to its next page.
void expect_rows(const std::vector<MirrorTorrentResult>& results, const std::vector<Row>& rows,
                 const std::string& base) {
  // Fatal on purpose, since the loop below indexes results by the positions of rows and would run
  // past the end if the parser returned fewer.
  ASSERT_EQ(results.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Names the row in failure messages. Titles can repeat, as "Silo S03E06 1080p WEB H264-CAKES"
    // does in the LimeTorrents table, and then the url comparison tells the two rows apart.
    SCOPED_TRACE(rows[i].title);
    const auto& result = results[i];
    EXPECT_EQ(result.title, rows[i].title);
    // A path that starts with "http" is taken as complete and must come back unchanged. Otherwise
    // base and path are simply glued together, so base must have no trailing slash: the paths in
    // the tables begin with one, and a second slash would break the comparison.
    EXPECT_EQ(result.url, rows[i].path.starts_with("http") ? rows[i].path : base + rows[i].path);
    EXPECT_EQ(result.size, rows[i].size);
    // Optionals are equal when both are empty or both hold the same value. An EZTV row therefore
    // fails if the parser turns "-" into 0, and a Pirate Bay row showing 0 fails if the parser
    // leaves the count empty.
    EXPECT_EQ(result.seeds, rows[i].seeds);
    EXPECT_EQ(result.leeches, rows[i].leeches);
    // Beyond matching the text, the size has to be readable by parse_size_bytes, which the tables
    // try with MB, GB, MiB and GiB. Presence is tested first, so a missing size is reported as a
    // failure and not dereferenced.
    EXPECT_TRUE(result.size && parse_size_bytes(*result.size).has_value());
    // Asks only that the row's content contain the start of its title. The cut counts bytes, not
    // characters: in "Arrow S05E07 Dual Áudio" the text before the accented letter takes 18 bytes
    // and the letter two more in UTF-8, so the cut falls just after it. A new title with a
    // multi-byte character across byte 20 would be split. Shorter titles are used whole.
    EXPECT_NE(result.content.find(rows[i].title.substr(0, 20)), std::string::npos);
  }
}

// Runs the pages through one loop, with the file name in the trace because the same helper lines
// report failures for each of them.
TEST(TorrentRealPages, SearchPagesGiveTheRowsTheyShow) {
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.file);
    // The macro declares html in the loop body, so each round works on its own page text.
    DISCOVERY_READ_SHARED_OR_SKIP(html, page.file);
    // The mirror given to the parser and the base given to expect_rows must be the same string,
    // because relative links are expected to resolve against that mirror.
    expect_rows(parse_page(html, page, "https://mirror.example"), *page.rows, "https://mirror.example");
  }
}

TEST(TorrentRealPages, ProxyMirrorRowsLinkingTheOriginalIndexCount) {
  // A proxy that relays 1337x under its own path may keep the original site's absolute links.
  DISCOVERY_READ_SHARED_OR_SKIP(html, kPages[0].file);
  // Makes the page's relative detail links absolute ones on the original site. Including the
  // attribute name and its opening quote in the search text keeps the change to link targets and
  // leaves other mentions of the path alone.
  const std::string relayed = replace_all(html, "href=\"/torrent/", "href=\"https://1337x.to/torrent/");
  // Without this check, a page whose links were written differently would pass through unchanged
  // and the test would no longer exercise absolute links.
  ASSERT_NE(relayed, html);
  // A copy, because the table is const and the search page test compares against it too.
  std::vector<Row> rows = k1337xRows;
  // The expected links get the same prefix as the page's links. They now begin with "http", so
  // expect_rows compares them as they stand.
  for (auto& row : rows) row.path = "https://1337x.to" + row.path;
  // The mirror's host differs from the host in the links, yet the nine rows must be kept and their
  // urls must not be moved to the mirror. The empty base is never joined to anything here, since
  // each path is already absolute.
  expect_rows(parse_page(relayed, kPages[0], "https://unblockninja.com/1337x"), rows, "");
}

// Nyaa's search page: one row whose columns are category, name (spanning the header's name
// and comments columns), links, size, date, seeders, leechers and completed downloads.
constexpr const char* kNyaaSearch = "realpages/nyaa/pynyaa_search_q-smol-shelter_2025-08.html";

// Checks the separate Nyaa parser, first on the page as saved and then on two damaged variants.
// Together they fix the rule that size and counts are reported when the columns can be identified
// and left empty when they cannot, while the row itself is kept.
TEST(TorrentRealPages, NyaaRowsCarryTheirColumns) {
  DISCOVERY_READ_SHARED_OR_SKIP(html, kNyaaSearch);
  const auto results = parse_nyaa_results(html, "https://nyaa.si", "https://nyaa.si/?f=0&c=0_0&q=smol", 40);
  // The parser returns either a list or an error. Checking first makes the dereferences below
  // valid and prints the parser's own message on failure.
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_EQ(results->size(), 1u);
  const auto& row = results->front();
  // The title contains " | ", which is also what separates the cells in the content checked below.
  // Splitting the content on that text would therefore not give the columns back.
  EXPECT_EQ(row.title, "[smol] Shelter (2016) (BD 1080p HEVC FLAC) | Porter Robinson & Madeon - Shelter");
  EXPECT_EQ(row.url, "https://nyaa.si/view/1755409");
  EXPECT_EQ(row.size, "590.9 MiB");
  // The exact product is 619,603,558.4, so the fraction is dropped.
  EXPECT_EQ(row.size_bytes, 619603558u);  // 590.9 * 1,048,576, truncated
  EXPECT_EQ(row.seeds, 15u);
  EXPECT_EQ(row.leeches, 0u);  // a count of none is a count
  EXPECT_EQ(row.info_hash, "ad596c24e64424aa6fe02c04c20eb25e57dbb042");
  // The row text stays the content: comment count, title, size, date and the three counts.
  EXPECT_EQ(row.content,
            "2 [smol] Shelter (2016) (BD 1080p HEVC FLAC) | Porter Robinson & Madeon - Shelter | 590.9 MiB | "
            "2023-12-14 09:06 | 15 | 0 | 640");

  // The same page changed so that its columns can no longer be told: the row without its
  // date cell, or the table without its head. No count is then better than a wrong one.
  const std::string date_cell = "<td class=\"text-center\" data-timestamp=\"1702544778\">2023-12-14 09:06</td>";
  const std::string head_start = "<thead>";
  // These two checks show that the text to be removed is really there. If the saved page changed,
  // the test stops here instead of blaming the parser for columns that were never disturbed.
  ASSERT_NE(html.find(date_cell), std::string::npos);
  ASSERT_NE(html.find(head_start), std::string::npos);
  // Without the date cell, seven of the eight cells remain and the later ones move one place left.
  // Reading by position would then report the 0 leechers as seeders and the 640 completed
  // downloads as leechers. The second variant removes only the thead tags, so the heading row
  // stays in the table and must not be counted as a result.
  for (const std::string& changed :
       {replace_all(html, date_cell, ""), replace_all(replace_all(html, head_start, ""), "</thead>", "")}) {
    const auto rows = parse_nyaa_results(changed, "https://nyaa.si", "https://nyaa.si/?f=0&c=0_0&q=smol", 40);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    // Tests presence, not value: an optional holding 0 counts as true, so even a count of zero
    // fails here. The size must be empty too, although its cell stands before the removed date.
    EXPECT_FALSE(rows->front().size || rows->front().seeds || rows->front().leeches);
    // The hash must survive the damage, so it cannot depend on the columns being identified.
    EXPECT_EQ(rows->front().info_hash, "ad596c24e64424aa6fe02c04c20eb25e57dbb042");
  }
}

// A search that finds nothing is reported as an error with this exact message and not as an empty
// list, so code that calls the parser meets this ordinary outcome on its error path.
TEST(TorrentRealPages, NyaaSearchWithoutResults) {
  DISCOVERY_READ_SHARED_OR_SKIP(html, "realpages/nyaa/pynyaa_search_no-results_2025-08.html");
  EXPECT_EQ(parse_nyaa_results(html, "https://nyaa.si", "https://nyaa.si/?f=0&c=0_0&q=x", 40).error().message,
            "Nyaa provider returned no results");
}

// Runs magnet extraction over the raw HTML of detail pages, with no site style or id passed in, so
// one routine has to cope with the markup of three sites.
TEST(TorrentRealPages, DetailPagesGiveTheirMagnetLink) {
  struct Case {
    const char* file;
    const char* link_start;  // the link as the page writes it, "&amp;" read as "&"
    // Kept apart from link_start so that reading the hash is checked on its own. The letter case
    // is that of the link: upper case for the first two pages, lower case for Nyaa.
    const char* info_hash;
  } cases[] = {
      {"realpages/1337x/detail_Silo-S03E06-G66_with-magnet_nomercy_2026-08.html",
       "magnet:?xt=urn:btih:00784AF82A96D3B9600AED78BCB2B4B3D40932F3&dn=Silo.S03E06.The.Drive.2160p.ATVP.WEB-DL.ITA.ENG."
       "DDP5.1.Atmos.DV.HDR.H.265-G66.mkv&tr=udp%3A%2F%2Fopen.stealth.si%3A80%2Fannounce&tr=",
       "00784AF82A96D3B9600AED78BCB2B4B3D40932F3"},
      {"realpages/limetorrents/detail_Silo-S03E06-CAKES_with-magnet_nomercy_2026-08.html",
       "magnet:?xt=urn:btih:92D8A3F6864911EF292B4BE0DD5286406396D2B3&dn=Silo+S03E06+1080p+WEB+H264-CAKES&tr=udp%3A%2F%2F"
       "open.stealth.si%3A80%2Fannounce&tr=",
       "92D8A3F6864911EF292B4BE0DD5286406396D2B3"},
      {"realpages/nyaa/view_detail_SubsPlease-Danjo-no-Yuujou-01_with-magnet_emul_2025-04.html",
       "magnet:?xt=urn:btih:1695d42fae2d7655e544fa3a92f5d90fa0719106&dn=%5BSubsPlease%5D%20Danjo%20no%20Yuujou%20wa%20"
       "Seiritsu%20suru%20-%2001%20%281080p%29%20%5B605B7639%5D.mkv&tr=http%3A%2F%2Fnyaa.tracker.wf%3A7777%2Fannounce",
       "1695d42fae2d7655e544fa3a92f5d90fa0719106"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    DISCOVERY_READ_SHARED_OR_SKIP(html, c.file);
    // Each page offers one link (1337x and LimeTorrents show it twice).
    const auto links = extract_magnets_from_text(html, 3);
    // The limit of 3 leaves room for more than the expected link, so a repeated link that was not
    // merged would raise the count to 2 and be noticed. The check is fatal because links[0] is
    // read next.
    ASSERT_EQ(links.size(), 1u);
    // Only the beginning is compared, and the first two cases stop at an opening "&tr=", which
    // leaves their further trackers open. The link is printed because a failed boolean check would
    // not show it.
    EXPECT_TRUE(links[0].starts_with(c.link_start)) << links[0];
    // The prefix check above says nothing about the rest of the link, so this searches its whole
    // length for an entity that was left undecoded.
    EXPECT_EQ(links[0].find("&amp;"), std::string::npos);
    // An exact comparison, so the hash has to come back in the case in which the link writes it.
    EXPECT_EQ(extract_info_hash(links[0]), c.info_hash);
  }
}

}  // namespace
}  // namespace discovery
