/*
 * Supplies the browser-side files of the console: Chart.js read from disk, the meter page's script
 * and the style sheet as constants in the program. The script reads the JSON in the element
 * "chart-data" and does nothing when that element or Chart is missing, so a page without Chart.js
 * still works, only without charts. The element ids, classes and data attributes used in both
 * constants must match the HTML the pages write.
 */
#include "web/StaticFiles.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Utf8Path.h"
#include "web/ChartScriptPath.h"

namespace trv4::web {

std::optional<std::string> ReadChartScript() {
    // A variable that is set but empty counts as not set.
    const char* chosen = std::getenv("TRV4_CHART_JS");
    const std::string path =
        chosen != nullptr && *chosen != '\0' ? chosen : DefaultChartScriptPath();
    // Binary mode keeps the bytes as they are on disk. The file is read anew at each call, and an
    // empty one gives an empty string, not nothing.
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Draws the three charts of a meter's page from its JSON block; no inline script, so the
// page's Content-Security-Policy can stay at 'self'.
const char* const kMeterScript = R"js("use strict";
(function () {
  var block = document.getElementById("chart-data");
  if (!block || typeof Chart === "undefined") return;
  var data = JSON.parse(block.textContent);
  function bars(id, series, label) {
    var canvas = document.getElementById(id);
    if (!canvas) return;
    new Chart(canvas, {
      type: "bar",
      data: {
        labels: series.labels,
        datasets: [{ label: label, data: series.values, backgroundColor: "#2b4a6f" }]
      },
      options: { animation: false, responsive: true, plugins: { legend: { display: false } } }
    });
  }
  bars("hourly-chart", data.hourly, "м³ (" + data.volumeField + ") за час");
  bars("daily-chart", data.daily, "м³ (" + data.volumeField + ") за сутки");
  var canvas = document.getElementById("current-chart");
  if (canvas) {
    new Chart(canvas, {
      type: "line",
      data: {
        labels: data.current.labels,
        datasets: data.current.series.map(function (s) {
          return { label: s.name, data: s.values, spanGaps: true };
        })
      },
      options: { animation: false, responsive: true }
    });
  }
})();
)js";

// The heat map's cell colours rest on selector weight. A cell is yellow by default, green with 24
// hourly records and red with 0; the last rule has one attribute more, so it beats the red one and
// turns a cell grey when the daily count is 0 as well. A cell with data-hourly="13" thus stays
// yellow.
const char* const kStyleSheet = R"css(body { font-family: sans-serif; margin: 0; color: #222; }
header { display: flex; justify-content: space-between; align-items: center;
         background: #2b4a6f; padding: 0.4em 1em; }
header a, header .user { color: #fff; margin-right: 1em; text-decoration: none; }
main { padding: 0 1em 2em; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
thead th { background: #eef2f6; }
.error { color: #b00020; font-weight: bold; }
.failure { color: #b00020; font-size: 90%; }
.lag { color: #666; font-size: 85%; }
td.result[data-result="completed"] { color: #1b5e20; }
td.result[data-result="failed"], td.result[data-result="port-not-opened"] { color: #b00020; }
#login { display: flex; flex-direction: column; max-width: 20em; gap: 0.6em; }
#heatmap td.cell { padding: 0; text-align: center; min-width: 1.6em; background: #f6c445; }
#heatmap td.cell a { display: block; color: #222; text-decoration: none; font-size: 75%; }
#heatmap td.cell[data-hourly="24"] { background: #7cc47f; }
#heatmap td.cell[data-hourly="0"] { background: #e57373; }
#heatmap td.cell[data-hourly="0"][data-daily="0"] { background: #ddd; }
canvas { max-width: 60em; max-height: 22em; }
.pages a { margin-left: 0.5em; }
)css";

}  // namespace trv4::web
