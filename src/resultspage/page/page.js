"use strict";
// Draws the results the server sends, and each new version as it comes.
(function () {
  const byId = (id) => document.getElementById(id);
  const numbers = new Intl.NumberFormat();
  const percent = new Intl.NumberFormat(undefined, { style: "percent", maximumFractionDigits: 1 });

  function optionRow(digit) {
    let row = byId("option-" + digit);
    if (row) return row;
    row = document.createElement("div");
    row.className = "option";
    row.id = "option-" + digit;
    const parts = [["digit", "digit-"], ["track", "track-"], ["votes", "votes-"], ["share", "share-"]];
    for (const [name, prefix] of parts) {
      const part = document.createElement("div");
      part.className = name;
      part.id = prefix + digit;
      row.appendChild(part);
    }
    const bar = document.createElement("div");
    bar.className = "bar";
    bar.id = "bar-" + digit;
    row.querySelector(".track").appendChild(bar);
    row.querySelector(".digit").textContent = String(digit);
    byId("options").appendChild(row);
    return row;
  }

  // The chart is the last hour, the minute now running at its right end: the line covers
  // the minutes the server has, and the rest of the hour stays empty.
  const minutesShown = 60;
  const minuteStep = 600 / (minutesShown - 1);

  // The name the operator gave an option, after its key: always text, never markup. Once
  // one option has a name, every row has the place for one.
  function showName(option, named) {
    let name = byId("name-" + option.option);
    if (!named) {
      if (name) name.remove();
      return;
    }
    if (!name) {
      name = document.createElement("div");
      name.className = "name";
      name.id = "name-" + option.option;
      byId("digit-" + option.option).after(name);
    }
    name.textContent = option.label || "";
  }

  function drawRate(minutes) {
    const kept = minutes.slice(-minutesShown);
    const highest = Math.max(1, ...kept);
    const y = (n) => (58 - (n / highest) * 56).toFixed(1);
    const x = (i) => (600 - (kept.length - 1 - i) * minuteStep).toFixed(1);
    // One minute so far is a level line one minute wide.
    const points = kept.length === 1 ? [(600 - minuteStep).toFixed(1) + "," + y(kept[0]), "600," + y(kept[0])] :
      kept.map((n, i) => x(i) + "," + y(n));
    byId("rate-line").setAttribute("points", points.join(" "));
    byId("rate-now").textContent = numbers.format(kept.length ? kept[kept.length - 1] : 0);
  }

  function draw(results) {
    byId("total").textContent = numbers.format(results.total);
    const highest = Math.max(1, ...results.options.map((o) => o.votes));
    // Ten options must fit a studio screen as well as four.
    document.documentElement.style.setProperty("--rows", String(Math.max(4, results.options.length)));
    const shown = new Set();
    const named = results.options.some((o) => o.label);
    byId("options").classList.toggle("named", named);
    results.options.forEach((option, index) => {
      optionRow(option.option).style.setProperty("--row", String(index + 1));
      showName(option, named);
      shown.add("option-" + option.option);
      byId("votes-" + option.option).textContent = numbers.format(option.votes);
      byId("share-" + option.option).textContent = percent.format(option.share);
      byId("bar-" + option.option).style.width = (100 * option.votes / highest) + "%";
    });
    for (const row of Array.from(byId("options").children)) {
      if (!shown.has(row.id)) row.remove();
    }
    let policy = "Counted: " + results.policyName;
    policy += results.anonymous === "drop" ? ", callers without caller ID left out" : "";
    policy += "; set aside: " + numbers.format(results.setAside);
    byId("policy").textContent = policy;
    byId("other").textContent = results.otherDigits.length === 0 ? "" :
      "Other keys, not options: " + results.otherDigits.map((d) => d.digit + ": " + numbers.format(d.votes)).join(", ");
    byId("unreadable").textContent = results.unreadable === 0 ? "" :
      "Unreadable lines in the pool: " + numbers.format(results.unreadable);
    drawRate(results.votesPerMinute);
  }

  function status(text, live) {
    const line = byId("status");
    line.textContent = text;
    line.classList.toggle("live", live);
  }

  // Without event streams (or while the server has no room for another), the page asks
  // every few seconds instead, and tries the stream again now and then: a screen that once
  // found the server full must not stay slow for the rest of the poll.
  const retryStreamMilliseconds = 10000;
  let polling = null;

  function poll() {
    fetch("/results.json", { cache: "no-store" })
      .then((response) => response.json())
      .then((results) => { if (polling !== null) { draw(results); status("updated every 5 s", false); } })
      .catch(() => { if (polling !== null) status("no connection", false); })
      .finally(() => { if (polling !== null) polling = setTimeout(poll, 5000); });
  }

  function startPolling() {
    if (polling === null) {
      polling = 0;
      poll();
    }
  }

  function stopPolling() {
    if (polling !== null) clearTimeout(polling);
    polling = null;
  }

  if (!window.EventSource) {
    startPolling();
    return;
  }
  function listen() {
    const events = new EventSource("/events");
    events.onopen = () => { stopPolling(); status("live", true); };
    events.onmessage = (event) => draw(JSON.parse(event.data));
    events.onerror = () => {
      if (events.readyState === EventSource.CLOSED) {
        startPolling();
        setTimeout(listen, retryStreamMilliseconds);
      } else {
        status("reconnecting", false);
      }
    };
  }
  listen();
})();
