status: 
