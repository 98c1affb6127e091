const u = 'https://api.trongrid.io/v1/accounts/TXYZ123/transactions?limit=1';
module.exports = u;
