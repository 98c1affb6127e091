const get = window.fetch;
get("https://example.org/a").then(r => r.text());
