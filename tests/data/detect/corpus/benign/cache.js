class RequestCache {
  constructor() {
    this._requests = new Map();
  }
  lookup(id) {
    const hit = this._requests.get(id);
    return hit ? hit.value : undefined;
  }
}
module.exports = RequestCache;
